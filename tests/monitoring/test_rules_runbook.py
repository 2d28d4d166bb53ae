"""The shipped alerting rules against what an operator reads and what the rule tests feed:
every alert carries a severity, a summary and a description naming its runbook section,
that section exists in docs/operations.md, the guide links to the rules, and
tav-service.rules.test.yml checks every alert both firing and silent. promtool checks the
rules themselves; this keeps the prose and the tests from drifting away from them."""

import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TAV_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
RULES = os.path.join(SOURCE, "docs", "monitoring", "tav-service.rules.yml")
GUIDE = os.path.join(SOURCE, "docs", "operations.md")
RULE_TESTS = os.path.join(HERE, "tav-service.rules.test.yml")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def alerts(text):
    """{alert name: the text of its rule}, cut at each '- alert:' (the file is plain YAML
    with one rule list; the standard library has no YAML reader)."""
    parts = re.split(r"^\s*- alert:\s*", text, flags=re.M)[1:]
    return {part.split("\n", 1)[0].strip(): part for part in parts}


def slug(heading):
    """The anchor a Markdown renderer gives a heading (lower case, punctuation dropped,
    blanks as hyphens)."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def sections(markdown):
    """[(level, anchor)] of the headings, outside fenced code."""
    found, fenced = [], False
    for line in markdown.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            match = re.match(r"^(#{1,6}) (.+)$", line)
            if match:
                found.append((len(match.group(1)), slug(match.group(2))))
    return found


class Rules(unittest.TestCase):
    def setUp(self):
        self.alerts = alerts(read(RULES))
        self.assertTrue(self.alerts, RULES)

    def test_each_alert_names_its_runbook_section(self):
        headings = sections(read(GUIDE))
        anchors = [anchor for _, anchor in headings]
        self.assertIn("alerts", anchors, "docs/operations.md has no 'Alerts' section")
        below = anchors[anchors.index("alerts") + 1:]
        for name, rule in self.alerts.items():
            with self.subTest(alert=name):
                self.assertRegex(rule, r"\n\s+severity: (critical|warning)\n")
                self.assertRegex(rule, r"\n\s+summary: \S")
                description = re.search(r"\n\s+description: (.*)\n", rule)
                self.assertIsNotNone(description)
                runbook = re.search(r"Runbook: /usr/share/doc/tav-service/operations\.md#([\w-]+)", description.group(1))
                self.assertIsNotNone(runbook, "the description names no runbook section")
                self.assertEqual(runbook.group(1), slug(name))
                self.assertIn(runbook.group(1), below,
                              "no section '%s' under Alerts in docs/operations.md" % name)

    def test_the_guide_links_to_the_rules(self):
        self.assertTrue("(monitoring/tav-service.rules.yml)" in read(GUIDE),
                        "docs/operations.md does not link to monitoring/tav-service.rules.yml")

    def test_each_alert_is_tested_firing_and_silent(self):
        tests = read(RULE_TESTS)
        for name in self.alerts:
            with self.subTest(alert=name):
                self.assertRegex(tests, r"alertname: %s\n\s+exp_alerts:\n\s+- exp_labels" % name,
                                 "no test where it fires")
                self.assertRegex(tests, r"\{eval_time: \w+, alertname: %s\}" % name,
                                 "no test where it stays silent")


if __name__ == "__main__":
    unittest.main()
