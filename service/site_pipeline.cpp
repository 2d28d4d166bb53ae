#include "service/site_pipeline.hpp"

#include <exception>
#include <utility>

#include "database/activity_log.hpp"
#include "database/bookkeeping.hpp"
#include "database/connection.hpp"
#include "database/parameters.hpp"
#include "database/site_claim.hpp"
#include "database/site_identity.hpp"
#include "gateway/authentication.hpp"
#include "gateway/http_client.hpp"
#include "service/event_delay.hpp"
#include "service/metrics.hpp"
#include "service/site_journal.hpp"
#include "service/site_records.hpp"
#include "service/site_session.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {

namespace {

std::string Mensagem(const std::exception& falha) {
    return falha.what();
}

}  // namespace

ProcessamentoFilial::ProcessamentoFilial(Servico servico, std::unique_ptr<TADOConnection> conexao)
    : log_(servico.Log),
      ciclo_(servico.Ciclo),
      metricas_(servico.Metricas),
      segredos_(servico.Ocultos),
      filial_(servico.Filial),
      gateway_(servico.Gateway),
      nomeExibicao_(std::move(servico.NomeExibicao)),
      executaRotinas_(std::move(servico.ExecutaRotinas)),
      atividade_(std::move(servico.Atividade)),
      parando_(std::move(servico.Parando)),
      ADOConnection_(std::move(conexao)) {
    ADOConnection_->OcultaSegredos(segredos_);
    spGravaLog_ = std::make_unique<TADOStoredProc>(*ADOConnection_, "spGravaLog");
    PreparaSpGravaLog(*spGravaLog_);
    spAtualiza_ = std::make_unique<TADOStoredProc>(*ADOConnection_, "spAtualiza");
    qryRegistros_ = std::make_unique<TADOQuery>(*ADOConnection_, "qryRegistros");
    qryAtualiza_ = std::make_unique<TADOQuery>(*ADOConnection_, "qryAtualiza");
    qrPedidoItem_ = std::make_unique<TADOQuery>(*ADOConnection_, "qrPedidoItem");
    logBanco_ = std::make_unique<LogBanco>(*spGravaLog_, log_, nomeExibicao_);
    registrosSite_ = std::make_unique<RegistrosSite>(
        *logBanco_, *spAtualiza_, *qryAtualiza_, servico.Config.GravaXml, servico.Config.PastaXml,
        std::move(servico.Relogio));
    atrasos_ = std::make_unique<AtrasosEventos>(ciclo_, *qryRegistros_, metricas_);
}

ProcessamentoFilial::~ProcessamentoFilial() = default;

void ProcessamentoFilial::ProcessaSecao(const ArquivoIni& leitor, const std::string& secao,
                                        DiarioAceites& diario) {
    diario_ = &diario;
    try {
        log_.GravaLogTexto(U"Carregando as Configurações de ["_cp + secao + "]");
        ciclo_.IniciaSite(secao);
        atividade_();
        filial_ = CarregaFilial(leitor, secao);
        if (!filial_.Ativo) {
            ciclo_.SiteInativo();
            log_.GravaLogTexto(U"Serviço não está Ativo para ["_cp + secao + "]");
            return;
        }
        std::exception_ptr falha;
        alcancada_ = false;
        trabalhada_ = false;
        atrasos_->Descarta();
        try {
            ProcessaFilial(secao);
        } catch (...) {
            falha = std::current_exception();
        }
        // How late the site's events are, whatever became of its routines (a
        // refused authentication leaves them all waiting); not when stopping.
        if (std::exchange(trabalhada_, false) && !parando_()) {
            try {
                atrasos_->LeIdades(*qryRegistros_, secao);
            } catch (const std::exception&) {
                // The gauges keep their last reading; the cycle is not the worse for it.
            }
        }
        if (std::exchange(reservada_, false)) {
            // The session's end releases the claim too; this only makes it
            // explicit while the connection is still sound.
            try {
                LiberaReservaBase(*ADOConnection_);
            } catch (const std::exception&) {
                // The disconnection below ends the claim all the same.
            }
        }
        metricas_.SiteAlcancado(secao, alcancada_);
        // A failure here replaces the one being handled.
        DesconectaSite(*ADOConnection_, filial_.DatabaseName);
        if (falha) std::rethrow_exception(falha);
    } catch (const std::exception& falha) {
        ciclo_.SiteFalhou(Mensagem(falha));
        // Whatever its first word, a site that failed is an error line.
        log_.GravaLogTexto(Mensagem(falha), Gravidade::Erro);
    }
}

void ProcessamentoFilial::ProcessaFilial(const std::string& secao) {
    ConectaSite(
        *ADOConnection_,
        {filial_.Server, filial_.DatabaseName, filial_.User, filial_.Password, filial_.Driver,
         filial_.OdbcExtra, filial_.Criptografia, filial_.CertificadoCA, filial_.NomeCertificado},
        log_);
    alcancada_ = true;
    if (!ReservaFilial(secao)) return;
    trabalhada_ = true;
    // The site is who its server says it is, whatever name reached it.
    const IdentidadeSite identidade = LeIdentidadeSite(*ADOConnection_);
    identidades_[secao] = ChaveSite{true, identidade.Servidor, identidade.Banco};
    // Two sections on one database would relay each pending record twice a
    // cycle: the first one keeps it.
    const auto [primeira, nova] = secoesDoCiclo_.emplace(identidades_[secao], secao);
    if (!nova) {
        ciclo_.SiteIgnorado(std::string(kMesmoBanco) + "[" + primeira->second + "] (" +
                            identidade.Servidor + ", " + identidade.Banco + ")");
        metricas_.SitePulado(secao);
        log_.GravaLogTexto(U"Erro: ["_cp + secao + U"] alcança o mesmo banco de dados que ["_cp +
                               primeira->second + "] (" + identidade.Servidor + ", " +
                               identidade.Banco + U"): ignorada neste ciclo"_cp,
                           Gravidade::Erro);
        return;
    }
    // The site's acceptances whose marks are missing are marked before
    // anything is relayed; without a journal that can be written nothing is.
    diario_->Prepara();
    AceitesDaFilial aceites(*diario_, {true, identidade.Servidor, identidade.Banco},
                            {false, filial_.Server, filial_.DatabaseName});
    MarcaAceitesPendentes(aceites, *qryAtualiza_, log_);
    // A damaged journal may have lost acceptances: what it still holds is
    // marked, and nothing is relayed anywhere (the cycle's error line says why).
    if (diario_->Danificado()) return;
    gateway_.Parametros = CarregaParametros(*ADOConnection_, filial_.Filial);
    SelecionaTokens(gateway_);
    registrosSite_->GravaLog(U"Início do Processamento de ["_cp + secao + "]", "L");
    {
        TADOQuery consulta(*ADOConnection_);
        consulta.CommandTimeout = 300;
        MonitoraServico(&consulta, spAtualiza_.get(), kTagServico, nomeExibicao_, U"Serviço"_cp);
    }
    AvisosParametros();
    if (PreparaTabelas(*spAtualiza_)) {
        ResultadoAutenticacao autenticacao;
        try {
            autenticacao = AutenticaPortal(gateway_, *registrosSite_);
        } catch (const std::exception& falha) {
            ciclo_.Autenticacao(false);
            // A gateway that cannot be reached is told to the site's own log
            // too, as its authentication error.
            try {
                registrosSite_->GravaLog(U"Erro na Autenticação: "_cp + Mensagem(falha), "L");
            } catch (const std::exception&) {
                // The site's failure line below still reports the outage.
            }
            throw;
        }
        ciclo_.Autenticacao(autenticacao.Autenticou);
        if (!autenticacao.Autenticou)
            ciclo_.SiteFalhou("authentication refused: " + autenticacao.Erro);
    }
    // Tokens that other credentials obtained would relay this site's events
    // under another identity.
    if (gateway_.Tokens.jwt_pucomex.empty() && OutrasCredenciaisAutenticadas(gateway_)) {
        log_.GravaLogTexto(U"Erro: ["_cp + secao +
                           U"] sem autenticação própria no portal: os tokens mantidos foram "
                           U"obtidos com outras credenciais (certificado, chave do consumidor ou "
                           U"perfil); nenhum registro enviado neste ciclo"_cp);
    }
    if (!gateway_.Tokens.jwt_pucomex.empty()) {
        ContextoRotina contexto{*qryRegistros_,
                                *qrPedidoItem_,
                                *qryAtualiza_,
                                gateway_,
                                *registrosSite_,
                                log_,
                                [this] { LiberaMemoria(log_); },
                                [this] {
                                    atividade_();
                                    return parando_();
                                }};
        contexto.Contagem = atrasos_.get();
        contexto.Aceites = &aceites;
        executaRotinas_(contexto);
    }
    registrosSite_->GravaLog("Fim do Processamento de [" + secao + "]", "L");
}

bool ProcessamentoFilial::ReservaFilial(const std::string& secao) {
    const ReservaSite reserva = ReservaBase(*ADOConnection_);
    switch (reserva.Resultado) {
        case ReservaSite::Estado::Concedida:
            reservada_ = true;
            return true;
        case ReservaSite::Estado::Ocupada:
            ciclo_.SiteIgnorado(
                "another instance holds the site database's claim "
                "(sp_getapplock returned " +
                std::to_string(reserva.Codigo) + ")");
            metricas_.SitePulado(secao);
            log_.GravaLogTexto("[" + secao + U"] em processamento por outra instância ("_cp +
                               std::to_string(reserva.Codigo) + "): ignorada neste ciclo");
            return false;
        case ReservaSite::Estado::Recusada:
            break;
    }
    log_.GravaLogTexto("Aviso: a reserva de [" + secao + "] foi recusada pelo banco (" +
                       reserva.Mensagem + "); processada sem reserva");
    return true;
}

void ProcessamentoFilial::AvisosParametros() {
    const auto& p = gateway_.Parametros;
    const std::pair<const std::string&, const char*> avisos[] = {
        {p.TavUrlWsTessaline, U"Endereço do WsTessaline não Configurado"_cp},
        {p.TavUrlWsPortal, U"Endereço do Portal não Configurado"_cp},
        {p.TavUrlWsAutenticar, U"Endereço do Portal de Autenticação não Configurado"_cp},
        {p.TavSerialCert, U"Certificado de Autenticação não Configurado"_cp},
        {p.TavPerfil, U"Perfil de Autenticação não Configurado"_cp},
    };
    for (const auto& [valor, mensagem] : avisos) {
        if (valor.empty() || valor == "0") registrosSite_->GravaLog(mensagem, "L");
    }
    if (SemCriptografia(p.TavUrlWsTessaline)) {
        log_.GravaLogTexto(
            "Aviso: WsTessaline sem HTTPS, o segredo do consumidor trafega sem "
            "criptografia [" +
            p.TavUrlWsTessaline + "]");
    }
}

}  // namespace tav
