// The work of the cycle on one site section: connect, claim, identity, the
// journal's held acceptances, parameters, heartbeat, sign-in, routines.

#include <exception>

#include "database/bookkeeping.hpp"
#include "database/connection.hpp"
#include "database/parameters.hpp"
#include "database/site_claim.hpp"
#include "database/site_identity.hpp"
#include "gateway/authentication.hpp"
#include "gateway/http_client.hpp"
#include "service/accept_journal.hpp"
#include "service/integration_service.hpp"
#include "service/metrics.hpp"
#include "service/site_records.hpp"
#include "service/site_session.hpp"
#include "text/cp1252_literal.hpp"

namespace tav {

namespace {

std::string Mensagem(const std::exception& falha) {
    return falha.what();
}

}  // namespace

void TIntegracaoTav::ProcessaSecao(const ArquivoIni& leitor, const std::string& secao) {
    try {
        Log.GravaLogTexto(U"Carregando as Configurações de ["_cp + secao + "]");
        ciclo_.IniciaSite(secao);
        RegistraAtividade();
        Filial = CarregaFilial(leitor, secao);
        if (!Filial.Ativo) {
            ciclo_.SiteInativo();
            Log.GravaLogTexto(U"Serviço não está Ativo para ["_cp + secao + "]");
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
        if (std::exchange(trabalhada_, false) && !Parando()) {
            try {
                atrasos_->LeIdades(*qryRegistros, secao);
            } catch (const std::exception&) {
                // The gauges keep their last reading; the cycle is not the worse for it.
            }
        }
        if (std::exchange(reservada_, false)) {
            // The session's end releases the claim too; this only makes it
            // explicit while the connection is still sound.
            try {
                LiberaReservaBase(*ADOConnection);
            } catch (const std::exception&) {
            }
        }
        metricas_->SiteAlcancado(secao, alcancada_);
        // A failure here replaces the one being handled.
        DesconectaSite(*ADOConnection, Filial.DatabaseName);
        if (falha) std::rethrow_exception(falha);
    } catch (const std::exception& falha) {
        ciclo_.SiteFalhou(Mensagem(falha));
        // Whatever its first word, a site that failed is an error line.
        Log.GravaLogTexto(Mensagem(falha), Gravidade::Erro);
    }
}

void TIntegracaoTav::ProcessaFilial(const std::string& secao) {
    ConectaSite(
        *ADOConnection,
        {Filial.Server, Filial.DatabaseName, Filial.User, Filial.Password, Filial.Driver,
         Filial.OdbcExtra, Filial.Criptografia, Filial.CertificadoCA, Filial.NomeCertificado},
        Log);
    alcancada_ = true;
    if (!ReservaFilial(secao)) return;
    trabalhada_ = true;
    // The site is who its server says it is, whatever name reached it.
    const IdentidadeSite identidade = LeIdentidadeSite(*ADOConnection);
    identidades_[secao] = ChaveSite{true, identidade.Servidor, identidade.Banco};
    // Two sections on one database would relay each pending record twice a
    // cycle: the first one keeps it.
    const auto [primeira, nova] = secoesDoCiclo_.emplace(identidades_[secao], secao);
    if (!nova) {
        ciclo_.SiteIgnorado(std::string(kMesmoBanco) + "[" + primeira->second + "] (" +
                            identidade.Servidor + ", " + identidade.Banco + ")");
        metricas_->SitePulado(secao);
        Log.GravaLogTexto(U"Erro: ["_cp + secao + U"] alcança o mesmo banco de dados que ["_cp +
                              primeira->second + "] (" + identidade.Servidor + ", " +
                              identidade.Banco + U"): ignorada neste ciclo"_cp,
                          Gravidade::Erro);
        return;
    }
    // The site's acceptances whose marks are missing are marked before
    // anything is relayed; without a journal that can be written nothing is.
    diario_->Prepara();
    AceitesDaFilial aceites(*diario_, {true, identidade.Servidor, identidade.Banco},
                            {false, Filial.Server, Filial.DatabaseName}, &segredos_);
    MarcaAceitesPendentes(aceites, *qryAtualiza, Log);
    // A damaged journal may have lost acceptances: what it still holds is
    // marked, and nothing is relayed anywhere (the cycle's error line says why).
    if (diario_->Danificado()) return;
    Gateway.Parametros = CarregaParametros(*ADOConnection, Filial.Filial);
    SelecionaTokens(Gateway);
    registrosSite_->GravaLog(U"Início do Processamento de ["_cp + secao + "]", "L");
    {
        TADOQuery consulta(*ADOConnection);
        consulta.CommandTimeout = 300;
        MonitoraServico(&consulta, spAtualiza.get(), Tag, DisplayName(), U"Serviço"_cp);
    }
    AvisosParametros();
    if (PreparaTabelas(*spAtualiza)) {
        ResultadoAutenticacao autenticacao;
        try {
            autenticacao = AutenticaPortal(Gateway, *registrosSite_);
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
    if (Gateway.Tokens.jwt_pucomex.empty() && OutrasCredenciaisAutenticadas(Gateway)) {
        Log.GravaLogTexto(U"Erro: ["_cp + secao +
                          U"] sem autenticação própria no portal: os tokens mantidos foram "
                          U"obtidos com outras credenciais (certificado, chave do consumidor ou "
                          U"perfil); nenhum registro enviado neste ciclo"_cp);
    }
    if (!Gateway.Tokens.jwt_pucomex.empty()) {
        ContextoRotina contexto{*qryRegistros,
                                *qrPedidoItem,
                                *qryAtualiza,
                                Gateway,
                                *registrosSite_,
                                Log,
                                [this] { LiberaMemoria(Log); },
                                [this] {
                                    RegistraAtividade();
                                    return Parando();
                                }};
        contexto.Contagem = atrasos_.get();
        contexto.Aceites = &aceites;
        ambiente_.ExecutaRotinas(contexto);
    }
    registrosSite_->GravaLog("Fim do Processamento de [" + secao + "]", "L");
}

bool TIntegracaoTav::ReservaFilial(const std::string& secao) {
    const ReservaSite reserva = ReservaBase(*ADOConnection);
    switch (reserva.Resultado) {
        case ReservaSite::Estado::Concedida:
            reservada_ = true;
            return true;
        case ReservaSite::Estado::Ocupada:
            ciclo_.SiteIgnorado(
                "another instance holds the site database's claim "
                "(sp_getapplock returned " +
                std::to_string(reserva.Codigo) + ")");
            metricas_->SitePulado(secao);
            Log.GravaLogTexto("[" + secao + U"] em processamento por outra instância ("_cp +
                              std::to_string(reserva.Codigo) + "): ignorada neste ciclo");
            return false;
        case ReservaSite::Estado::Recusada:
            break;
    }
    Log.GravaLogTexto("Aviso: a reserva de [" + secao + "] foi recusada pelo banco (" +
                      reserva.Mensagem + "); processada sem reserva");
    return true;
}

void TIntegracaoTav::AvisosParametros() {
    const auto& p = Gateway.Parametros;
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
        Log.GravaLogTexto(
            "Aviso: WsTessaline sem HTTPS, o segredo do consumidor trafega sem "
            "criptografia [" +
            p.TavUrlWsTessaline + "]");
    }
}

}  // namespace tav
