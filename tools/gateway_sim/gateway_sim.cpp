// The gateway simulator as a program, for the end-to-end tests and the demo:
// Autenticar and SendRest on a loopback port, answers from a script file,
// one log line (JSON) per envelope received.
//
//   gateway_sim [--port N] [--port-file F] [--script F] [--log F]
//               [--https | --cert F --key F]
//   gateway_sim --make-certs DIR
//
// --https serves a self-signed certificate made for the run; --cert and
// --key serve the given ones. --make-certs writes a test authority and
// server certificates signed by it (valid, wrong name, expired) and a
// self-signed one into DIR, then exits.
// Port 0 (the default) takes a free port; the port is written to the port
// file once the simulator listens, and the file is removed at exit.
// SIGINT or SIGTERM stops it.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/gateway_sim/script.hpp"
#include "tools/gateway_sim/simulator.hpp"

namespace {

using namespace tav::teste;

struct Opcoes {
    int Porta = 0;
    std::string ArquivoPorta, Roteiro, Log;
    bool Https = false;
    std::string Certificado, Chave, PastaCertificados;
};

[[noreturn]] void Uso(const std::string& erro) {
    std::cerr << "gateway_sim: " << erro << "\n"
              << "usage: gateway_sim [--port N] [--port-file F] [--script F] [--log F]"
                 " [--https | --cert F --key F]\n"
                 "       gateway_sim --make-certs DIR\n";
    std::exit(2);
}

Opcoes LeOpcoes(int argc, char** argv) {
    Opcoes o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) Uso(a + " needs a value");
            return argv[++i];
        };
        if (a == "--port") {
            try {
                o.Porta = std::stoi(valor());
            } catch (const std::exception&) {
                Uso("--port needs a number");
            }
        } else if (a == "--port-file") {
            o.ArquivoPorta = valor();
        } else if (a == "--script") {
            o.Roteiro = valor();
        } else if (a == "--log") {
            o.Log = valor();
        } else if (a == "--https") {
            o.Https = true;
        } else if (a == "--cert") {
            o.Certificado = valor();
        } else if (a == "--key") {
            o.Chave = valor();
        } else if (a == "--make-certs") {
            o.PastaCertificados = valor();
        } else {
            Uso("unknown option " + a);
        }
    }
    if (o.Certificado.empty() != o.Chave.empty()) Uso("--cert and --key go together");
    if (o.Https && !o.Certificado.empty()) Uso("--https or --cert, not both");
    return o;
}

std::string AgoraIso() {
    const auto agora = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char texto[40];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%S", &utc);
    char completo[48];
    std::snprintf(completo, sizeof completo, "%s.%03dZ", texto, static_cast<int>(ms));
    return completo;
}

// One JSON line per call, flushed at once, so that a reader sees every
// envelope the moment its answer has gone out.
class LogEnvelopes {
  public:
    explicit LogEnvelopes(const std::string& arquivo) {
        if (arquivo.empty()) return;
        f_.open(arquivo, std::ios::binary | std::ios::trunc);
        if (!f_) Uso("cannot write " + arquivo);
    }

    void Grava(const PedidoRecebido& p, const RespostaSimulada& r, int http,
               const std::string& resposta) {
        if (!f_.is_open()) return;
        const Chamada c = LeChamada(p.Operacao, p.Corpo);
        nlohmann::json linha;
        linha["time"] = AgoraIso();
        linha["operation"] = p.Operacao;
        linha["path"] = p.Caminho;
        const auto acao = p.Cabecalhos.find("soapaction");
        linha["soapAction"] = acao != p.Cabecalhos.end() ? acao->second : "";
        const auto tipo = p.Cabecalhos.find("content-type");
        linha["contentType"] = tipo != p.Cabecalhos.end() ? tipo->second : "";
        linha["tipo"] = c.Tipo;
        linha["id"] = c.IdTessaline;
        linha["postData"] = c.PostData;
        linha["http"] = http;
        linha["tlsResumed"] = p.SessaoRetomada;
        // The portal status the answer carried; null for a raw body or a fault.
        if (r.Corpo || r.Fault)
            linha["statusCode"] = nullptr;
        else
            linha["statusCode"] = r.StatusCode.value_or(p.Operacao == "Autenticar" ? "0" : "201");
        linha["envelope"] = p.Corpo;
        linha["answer"] = resposta;
        std::lock_guard trava(mutex_);
        linha["seq"] = ++sequencia_;
        f_ << linha.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        f_.flush();
    }

  private:
    std::ofstream f_;
    std::mutex mutex_;
    int sequencia_ = 0;
};

void GravaPorta(const std::string& arquivo, int porta) {
    const std::string temporario = arquivo + ".tmp";
    {
        std::ofstream f(temporario, std::ios::trunc);
        f << porta << '\n';
        if (!f) Uso("cannot write " + temporario);
    }
    std::filesystem::rename(temporario, arquivo);
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    const Opcoes opcoes = LeOpcoes(argc, argv);

    // The server's threads inherit this mask, so the signals reach sigwait.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    if (!opcoes.PastaCertificados.empty()) {
        try {
            std::filesystem::create_directories(opcoes.PastaCertificados);
            GeraCertificadosTeste(opcoes.PastaCertificados);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "gateway_sim: " << e.what() << std::endl;
            return 1;
        }
    }

    try {
        RoteiroArquivo roteiro(opcoes.Roteiro);
        LogEnvelopes log(opcoes.Log);
        auto simulador = opcoes.Certificado.empty()
                             ? std::make_unique<SimuladorGateway>(opcoes.Https, opcoes.Porta)
                             : std::make_unique<SimuladorGateway>(opcoes.Certificado, opcoes.Chave,
                                                                  opcoes.Porta);
        simulador->DefineEscolha([&roteiro](const PedidoRecebido& p) {
            return roteiro.Escolhe(LeChamada(p.Operacao, p.Corpo));
        });
        simulador->DefineObservador(
            [&log](const PedidoRecebido& p, const RespostaSimulada& r, int http,
                   const std::string& corpo) { log.Grava(p, r, http, corpo); });
        if (!opcoes.ArquivoPorta.empty()) GravaPorta(opcoes.ArquivoPorta, simulador->Porta());
        std::cerr << "gateway_sim: listening on " << simulador->Url() << std::endl;

        int sinal = 0;
        sigwait(&sinais, &sinal);
        std::cerr << "gateway_sim: stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "gateway_sim: " << e.what() << std::endl;
        if (!opcoes.ArquivoPorta.empty()) std::filesystem::remove(opcoes.ArquivoPorta, ec);
        return 1;
    }
    if (!opcoes.ArquivoPorta.empty()) std::filesystem::remove(opcoes.ArquivoPorta, ec);
    return 0;
}
