"""The site's stored procedures, implemented over the SQLite tables of schema.sql.

Each procedure declares its parameters as SQL Server would (sp_sproc_columns reports them)
and binds the arguments of a call the way SQL Server does: by position or by name, values
converted to the declared type, texts longer than the declared length cut silently."""

from . import sqltypes
from .errors import SqlError
from .sqltypes import SqlType


class ProcParam:
    def __init__(self, name, sqltype, output=False):
        self.name = name
        self.sqltype = sqltype
        self.output = output


class Procedure:
    def __init__(self, name, params, body):
        self.name = name
        self.params = params
        self.body = body

    def param_for(self, ordinal, arg):
        if arg.name:
            for p in self.params:
                if p.name.lower() == arg.name.lower():
                    return p
            raise SqlError(
                8145, "%s is not a parameter for procedure %s." % (arg.name, self.name), state=2
            )
        if ordinal >= len(self.params):
            raise SqlError(
                8144,
                "Procedure or function %s has too many arguments specified." % self.name,
                state=2,
            )
        return self.params[ordinal]

    def bind(self, args):
        """Values by lower-case parameter name; raises SQL Server's errors for missing,
        extra or unconvertible arguments."""
        values = {}
        for ordinal, arg in enumerate(args):
            param = self.param_for(ordinal, arg)
            if arg.output and not param.output:
                raise SqlError(
                    8162,
                    'The formal parameter "%s" was not declared as an OUTPUT parameter, but the '
                    "actual parameter passed in requested output." % param.name,
                    state=1,
                )
            try:
                value = sqltypes.convert(param.sqltype, arg.value)
            except SqlError:
                source = arg.sqltype.base if arg.sqltype is not None else "nvarchar"
                raise SqlError(
                    8114,
                    "Error converting data type %s to %s." % (source, param.sqltype.base),
                    state=5,
                )
            if param.sqltype.is_text and param.sqltype.length is not None and value is not None:
                value = value[: param.sqltype.length]
            values[param.name.lower()] = value
        for param in self.params:
            if param.name.lower() not in values:
                raise SqlError(
                    201,
                    "Procedure or function '%s' expects parameter '%s', which was not supplied."
                    % (self.name, param.name),
                    state=4,
                )
        return values


def _sis_log_servico_grava(session, v):
    session.run(
        "INSERT INTO SisLogServico (DtLog, DescrLog, DescrServico, TipoLog, TipoRegOrigem, RegOrigem) "
        "VALUES (sim_getdate(), ?, ?, ?, ?, ?)",
        (v["@descrlog"], v["@descrservico"], v["@tipolog"], v["@tiporegorigem"], v["@regorigem"]),
    )


def _sis_monitora_servico(session, v):
    cur = session.run(
        "UPDATE SisMonitorServico SET NomeServico = ?, TipoServico = ?, DtUltimoSinal = sim_getdate(), "
        "QtdSinais = coalesce(QtdSinais, 0) + 1 WHERE CodServico = ?",
        (v["@nomeservico"], v["@tiposervico"], v["@codservico"]),
    )
    if cur.rowcount == 0:
        session.run(
            "INSERT INTO SisMonitorServico (CodServico, NomeServico, TipoServico, DtUltimoSinal, QtdSinais) "
            "VALUES (?, ?, ?, sim_getdate(), 1)",
            (v["@codservico"], v["@nomeservico"], v["@tiposervico"]),
        )


# The pending-event views whose contents decide TavPreparaTabela's answer.
PENDING_VIEWS = (
    "TavGeorreferenciamentoView",
    "TavIndisponibilidadeView",
    "TavCredenciamentoVeiculoView",
    "TavCredenciamentoPessoaView",
    "TavAcessoPessoaView",
    "TavAcessoVeiculoView",
    "TavAgendamentoNavioView",
    "TavLiberacaoNavioView",
    "TavPesagemVeiculoView",
)


def _tav_prepara_tabela(session, v):
    query = "SELECT " + " OR ".join("EXISTS (SELECT 1 FROM %s)" % view for view in PENDING_VIEWS)
    pending = session.run(query).fetchone()[0]
    v["@flagenvia"] = "S" if pending else "N"


def _tav_integracao_log_grava(session, v):
    session.run(
        "INSERT INTO TavIntegracaoLog (DtLog, Autorizacao, Rotina, ErroIntegracao, XmlEnv, XmlRet) "
        "VALUES (sim_getdate(), ?, ?, ?, ?, ?)",
        (v["@autorizacao"], v["@rotina"], v["@errointegracao"], v["@xmlenv"], v["@xmlret"]),
    )


def _nv(n):
    return SqlType("nvarchar", n)


SITE_PROCEDURES = [
    Procedure(
        "SisLogServicoGrava",
        [
            ProcParam("@DescrLog", _nv(255)),
            ProcParam("@DescrServico", _nv(100)),
            ProcParam("@TipoLog", _nv(1)),
            ProcParam("@TipoRegOrigem", _nv(1)),
            ProcParam("@RegOrigem", SqlType("int")),
        ],
        _sis_log_servico_grava,
    ),
    Procedure(
        "SisMonitoraServico",
        [
            ProcParam("@CodServico", SqlType("int")),
            ProcParam("@NomeServico", _nv(100)),
            ProcParam("@TipoServico", _nv(50)),
        ],
        _sis_monitora_servico,
    ),
    Procedure(
        "TavPreparaTabela",
        [ProcParam("@Usuario", _nv(50)), ProcParam("@FlagEnvia", _nv(1), output=True)],
        _tav_prepara_tabela,
    ),
    Procedure(
        "TavIntegracaoLogGrava",
        [
            ProcParam("@Autorizacao", SqlType("int")),
            ProcParam("@Rotina", _nv(50)),
            ProcParam("@ErroIntegracao", _nv(500)),
            ProcParam("@XmlEnv", _nv(None)),
            ProcParam("@XmlRet", _nv(None)),
        ],
        _tav_integracao_log_grava,
    ),
]


def registry():
    return {p.name.lower(): p for p in SITE_PROCEDURES}
