"""Errors as SQL Server reports them: number, state, severity class and text."""


class SqlError(Exception):
    """A failure that the client sees as an ERROR token with SQL Server's number and text."""

    def __init__(self, number, message, cls=16, state=1):
        super().__init__(message)
        self.number = number
        self.message = message
        self.cls = cls
        self.state = state


def invalid_object(name):
    return SqlError(208, "Invalid object name '%s'." % name)


def invalid_column(name):
    return SqlError(207, "Invalid column name '%s'." % name)


# Reserved words SQL Server names as keywords in its syntax errors.
_KEYWORDS = {
    "and",
    "as",
    "begin",
    "by",
    "commit",
    "declare",
    "delete",
    "end",
    "exec",
    "execute",
    "from",
    "group",
    "in",
    "insert",
    "into",
    "is",
    "join",
    "not",
    "null",
    "on",
    "or",
    "order",
    "rollback",
    "select",
    "set",
    "table",
    "top",
    "union",
    "update",
    "use",
    "values",
    "view",
    "where",
    "with",
}


def syntax_error(near):
    if near.lower() in _KEYWORDS:
        return SqlError(156, "Incorrect syntax near the keyword '%s'." % near.lower(), cls=15)
    return SqlError(102, "Incorrect syntax near '%s'." % near, cls=15)


def conversion_failed(value, source_type, target_type):
    return SqlError(
        245,
        "Conversion failed when converting the %s value '%s' to data type %s."
        % (source_type, value, target_type),
    )


def datetime_conversion_failed():
    return SqlError(
        241, "Conversion failed when converting date and/or time from character string."
    )


def undeclared_variable(name):
    return SqlError(137, 'Must declare the scalar variable "%s".' % name, cls=15, state=2)


def login_failed(user):
    return SqlError(18456, "Login failed for user '%s'." % user, cls=14)


def unknown_procedure(name):
    return SqlError(2812, "Could not find stored procedure '%s'." % name, state=62)
