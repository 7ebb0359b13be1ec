// The launcher's one entry point: the headless command line, the uninstaller's helper, or the
// desktop window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.hpp"
#include "platform/console.hpp"
#include "text.hpp"

int main(int argc, char** argv) {
    bool stdout_usable = sk::prepare_std_streams();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(sk::lossy_utf8(argv[i]));

    for (const auto& a : args) {
        if (a == "--headless") {
            auto out = sk::open_console_sink(stdout_usable);
            return sk::run_cli(args, *out);
        }
    }
    std::fprintf(stderr, "erro ao iniciar o launcher: a janela do launcher ainda nao esta disponivel nesta versao\n");
    return 101;
}
