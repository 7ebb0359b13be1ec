#include "cli.hpp"

#include "json.hpp"

namespace sk {

int run_cli(const std::vector<std::string>& args, OutputWriter& out) {
    (void)args;
    std::string line = dump_compact(Json{{"event", "error"},
                                         {"message", "nenhum comando (status | login | restore | logout | update | repair | launch)"}});
    line += "\n";
    out.write(line);
    out.flush();
    return 1;
}

}  // namespace sk
