/*
 * Turns what a game run left behind into an exit diagnosis and keeps a short history of those
 * diagnoses on disk. read_boot_crumbs reads the game's boot file from the data folder, and
 * parse_boot_crumbs turns each well-formed line into a BootCrumb. classify picks a kind from those
 * crumbs, the exit code, the running time and whether the game handed off, and falls back to a GPU
 * probe. diagnose_game_exit drives all of it: it may check the VC runtime, appends an ExitRecord
 * to the JSON history through read_exit_records and write_exit_records, and counts the recent
 * failures. The clock, GPU and runtime checks come in through DiagnosisProbes, so callers can
 * replace them.
 */
#include "core/play/bootcrumb.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "core/base/text.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

using Path = std::filesystem::path;

// Running times below this count as "soon after the start".
constexpr double kEarlySeconds = 60.0;
// The game's own code for damaged files.
constexpr int32_t kDamagedExitCode = 86;

// from_chars refuses a leading '+', so one is stripped first, but only when something other than a
// sign follows it: "+3.5" passes, while "+", "+-1" and "++1" keep the sign and fail.
bool is_float_text(std::string_view s) {
    if (s.starts_with('+') && s.size() > 1 && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// A stage is one or more of a to z and '_': "pipe_failed" passes, while "Rhi" and "rhi2" do not.
bool is_stage_text(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

// Splits at every single space and keeps empty pieces, so "a  b" gives "a", "", "b"; the result is
// never empty, and "" gives one empty piece.
std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = s.find(' ');
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

[[nodiscard]] std::optional<BootCrumb> parse_crumb(std::string_view line) {
    // A NUL is no text, as in every JSON the launcher reads: the line is spoilt, rather than the NUL
    // and what follows it ending up in the time or in the detail the page shows as the adapter.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    line = trim(line);
    std::string_view part[3];
    for (auto& p : part) {
        size_t at = line.find(' ');
        p = line.substr(0, at);
        line = at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
        // The first two fields need a space after them, but the stage may end the line and leave
        // an empty detail; two spaces in a row make an empty field, which then fails the checks
        // below.
        if (at == std::string_view::npos && &p != &part[2]) return std::nullopt;
    }
    auto [time, secs, stage] = part;
    // The time is only checked for a 'T' and is kept as text.
    if (time.find('T') == std::string_view::npos || !is_float_text(secs) || !is_stage_text(stage))
        return std::nullopt;
    BootCrumb c{std::string(time), 0, std::string(stage), std::string(trim(line))};
    if (secs.starts_with('+')) secs.remove_prefix(1);
    // secs has already passed is_float_text, so this read succeeds once the '+' that from_chars
    // refuses is stripped again.
    std::from_chars(secs.data(), secs.data() + secs.size(), c.seconds);
    return c;
}

// The first crumb with the stage, if any.
const BootCrumb* first_with_stage(const std::vector<BootCrumb>& crumbs, std::string_view stage) {
    for (const auto& c : crumbs)
        if (c.stage == stage) return &c;
    return nullptr;
}

// With a handoff only the code and the running time decide: 0 is "none", 86 is "damaged", and any
// other code, or none at all, is "damaged" before 60 seconds and "none" after. gpu and adapter are
// filled here only when still empty.
std::string classify(const std::vector<BootCrumb>& crumbs, std::optional<int32_t> code, double seconds,
                     bool handoff, const DiagnosisProbes& probes, std::string& gpu, std::string& adapter) {
    if (handoff) {
        if (code == 0) return "none";
        if (code == kDamagedExitCode) return "damaged";
        return seconds < kEarlySeconds ? "damaged" : "none";
    }
    // Without a handoff, a missing or non-zero code is "damaged"; after a clean 0 exit the crumbs
    // tell how far the game got.
    if (!code || *code != 0) return "damaged";
    if (has_stage(crumbs, "module") && has_stage(crumbs, "rhi"))
        return has_stage(crumbs, "pipe_failed") ? "pipe_failed" : "init_closed";
    // The game closed itself before its engine was up: ask the machine what the game could not say.
    GpuReport report = probes.probe_gpu();
    if (adapter.empty()) adapter = report.adapter;
    // The launcher's own line is used only when the game wrote no rhi detail and the probe named
    // an adapter; a missing feature level shows as "?".
    if (gpu.empty() && !report.adapter.empty()) {
        gpu = fmt::format("launcher: adapter=\"{}\" fl={} vram={}MB", report.adapter,
                          report.feature_level.empty() ? "?" : report.feature_level, report.vram_mb);
    }
    if (report.verdict == "unsupported") return "gpu_unsupported";
    // Crumbs that lack module or rhi give "gpu_driver"; no crumbs at all give "init_closed".
    return crumbs.empty() ? "init_closed" : "gpu_driver";
}

OrderedJson record_json(const ExitRecord& r) {
    OrderedJson o = OrderedJson::object();
    o["time_unix"] = r.time_unix;
    o["version"] = r.version;
    // A run without an exit code is stored as null, which record_from_json reads back as no code.
    o["exit_code"] = r.exit_code ? OrderedJson(*r.exit_code) : OrderedJson(nullptr);
    o["seconds"] = r.seconds;  // a value that is not finite prints as null
    o["last_stage"] = r.last_stage;
    o["handoff"] = r.handoff;
    o["kind"] = r.kind;
    o["dx11"] = r.dx11;
    o["dx11_reason"] = r.dx11_reason;
    o["retried_dx11"] = r.retried_dx11;
    if (!r.vc.empty()) o["vc"] = r.vc;
    return o;
}

// A record is taken only whole: time_unix must be an unsigned number, seconds any number,
// exit_code absent, null or an integer inside int32; version, last_stage, kind and handoff must be
// there with the right type, while the dx11 fields and vc may be missing. A wrong type anywhere
// rejects the record.
[[nodiscard]] std::optional<ExitRecord> record_from_json(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    ExitRecord r;
    auto text = [&](const char* key, std::string& out, bool required) {
        auto it = o.find(key);
        if (it == o.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto flag = [&](const char* key, bool& out, bool required) {
        auto it = o.find(key);
        if (it == o.end()) return !required;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    auto time = o.find("time_unix");
    if (time == o.end() || !time->is_number_unsigned()) return std::nullopt;
    r.time_unix = time->get<uint64_t>();
    auto secs = o.find("seconds");
    if (secs == o.end() || !secs->is_number()) return std::nullopt;
    r.seconds = secs->get<double>();
    if (auto code = o.find("exit_code"); code != o.end() && !code->is_null()) {
        if (!code->is_number_integer()) return std::nullopt;
        // The range test comes before the narrowing: 3000000000 is unsigned and fails, while -5
        // passes and is read through int64_t.
        bool fits = code->is_number_unsigned()
                        ? code->get<uint64_t>() <= INT32_MAX
                        : code->get<int64_t>() >= INT32_MIN && code->get<int64_t>() <= INT32_MAX;
        if (!fits) return std::nullopt;
        r.exit_code = static_cast<int32_t>(code->get<int64_t>());
    }
    if (!text("version", r.version, true) || !text("last_stage", r.last_stage, true) ||
        !text("kind", r.kind, true) || !flag("handoff", r.handoff, true) || !flag("dx11", r.dx11, false) ||
        !flag("retried_dx11", r.retried_dx11, false) || !text("dx11_reason", r.dx11_reason, false) ||
        !text("vc", r.vc, false))
        return std::nullopt;
    return r;
}

// The history is replaced whole through a sibling file, so a crash mid-write leaves the old one.
void write_exit_records(const Path& data_dir, const std::vector<ExitRecord>& records) {
    Path tmp = data_dir / (std::string(kExitHistoryFileName) + ".tmp");
    // When the replacement fails, the sibling is removed so no .tmp stays behind in the data
    // folder.
    if (!replace_file(data_dir / kExitHistoryFileName, tmp, exit_records_text(records))) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
    }
}

}  // namespace

DiagnosisProbes system_diagnosis_probes() {
    return DiagnosisProbes{
        [] { return std::chrono::system_clock::now(); },
        [] { return probe_gpu(); },
        [](const std::optional<Path>& dir) { return check_vc_runtime(dir); },
    };
}

std::vector<BootCrumb> parse_boot_crumbs(std::string_view text) {
    std::vector<BootCrumb> out;
    size_t pos = 0;
    // At most kMaxBootLines lines are looked at, spoilt ones included; a line that does not parse
    // is skipped rather than ending the read, and a last line without '\n' still counts.
    for (size_t line = 0; line < kMaxBootLines && pos < text.size(); ++line) {
        size_t nl = text.find('\n', pos);
        std::string_view l =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (auto c = parse_crumb(l)) out.push_back(std::move(*c));
    }
    return out;
}

std::vector<BootCrumb> read_boot_crumbs(const Path& data_dir) {
    Path path = data_dir / kBootFileName;
    // The game (or anyone who can write the data folder) controls this file: a link is not
    // followed, and a FIFO or device is never read, so the launcher can neither be pointed at
    // another file nor made to hang.
    // A longer file is cut at the cap, and a read error keeps what came before it.
    auto text = read_file(path, ReadOptions{.max_bytes = kMaxBootBytes, .keep_head = true, .no_links = true});
    if (!text) return {};
    const std::string& bytes = *text;
    // Bytes that are not valid UTF-8 drop the whole file, not only the bad line.
    if (!is_valid_utf8(bytes)) return {};
    return parse_boot_crumbs(bytes);
}

bool has_stage(const std::vector<BootCrumb>& crumbs, std::string_view stage) {
    return first_with_stage(crumbs, stage) != nullptr;
}

// Collects the pieces after the first until one that looks like the next key=value with a key that
// passes is_stage_text: "", "Foo", "Bar", "fl=11" gives "Foo", "Bar".
std::vector<std::string_view> key_value_tokens(const std::vector<std::string_view>& pieces) {
    std::vector<std::string_view> out;
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::string_view p = pieces[i];
        size_t eq = p.find('=');
        if (eq != std::string_view::npos && eq > 0 && is_stage_text(p.substr(0, eq))) break;
        out.push_back(p);
    }
    return out;
}

std::string adapter_from_detail(std::string_view detail) {
    constexpr std::string_view kKey = "adapter=";
    size_t at = detail.find(kKey);
    while (at != std::string_view::npos && at > 0 && detail[at - 1] != ' ') at = detail.find(kKey, at + 1);
    if (at == std::string_view::npos) return "";
    std::string_view rest = detail.substr(at + kKey.size());
    // A quoted name runs to the next quote, or to the end when none closes it.
    if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find('"')));
    }
    auto pieces = split_blanks(rest);
    // An unquoted name is its first word; when a space follows '=' directly, the name is the words
    // up to the next key: "adapter= Foo Bar fl=11" gives "Foo Bar".
    if (!pieces.front().empty()) return std::string(pieces.front());
    return std::string(trim(fmt::format("{}", fmt::join(key_value_tokens(pieces), " "))));
}

std::vector<ExitRecord> read_exit_records(const Path& data_dir) {
    auto text = read_file(data_dir / kExitHistoryFileName);
    // An unreadable, non-UTF-8, non-array or duplicate-key file, or one bad record below, yields
    // an empty history, which the next write then replaces.
    if (!text || !is_valid_utf8(*text)) return {};
    auto doc = parse_json(*text, {.refuse_duplicates = true});
    if (!doc || !doc->is_array()) return {};
    std::vector<ExitRecord> out;
    for (const auto& item : *doc) {
        auto r = record_from_json(item);
        if (!r) return {};
        out.push_back(std::move(*r));
    }
    return out;
}

std::string exit_records_text(const std::vector<ExitRecord>& records) {
    OrderedJson list = OrderedJson::array();
    for (const auto& r : records) list.push_back(record_json(r));
    return dump_pretty(list);
}

ExitDiagnosis diagnose_game_exit(const Path& data_dir, std::string_view client_version,
                                 std::optional<int32_t> exit_code, double seconds, bool handoff,
                                 const std::optional<std::string>& dx11_reason, bool retried,
                                 const std::optional<Path>& binaries_dir) {
    // The same diagnosis with the real clock, GPU probe and runtime check.
    return diagnose_game_exit(data_dir, client_version, exit_code, seconds, handoff, dx11_reason, retried,
                              binaries_dir, system_diagnosis_probes());
}

ExitDiagnosis diagnose_game_exit(const Path& data_dir, std::string_view client_version,
                                 std::optional<int32_t> exit_code, double seconds, bool handoff,
                                 const std::optional<std::string>& dx11_reason, bool retried,
                                 const std::optional<Path>& binaries_dir, const DiagnosisProbes& probes) {
    ExitDiagnosis d;
    d.exit_code = exit_code;
    d.seconds = seconds;
    d.handoff = handoff;
    auto crumbs = read_boot_crumbs(data_dir);
    // last_stage is the last crumb's stage, while the GPU detail comes from the first rhi crumb.
    if (!crumbs.empty()) d.last_stage = crumbs.back().stage;
    if (const BootCrumb* rhi = first_with_stage(crumbs, "rhi")) {
        d.gpu = rhi->detail;
        d.adapter = adapter_from_detail(rhi->detail);
    }
    d.kind = classify(crumbs, exit_code, seconds, handoff, probes, d.gpu, d.adapter);

    // The runtime is checked after a non-zero exit other than 86 that came early or without a
    // handoff; a missing or outdated runtime overrides the kind classify chose.
    if (exit_code && *exit_code != 0 && *exit_code != kDamagedExitCode &&
        (seconds < kEarlySeconds || !handoff)) {
        d.vc = probes.check_vc_runtime(binaries_dir);
        if (vc_runtime_missing_or_outdated(*d.vc)) d.kind = "vc_runtime";
    }

    auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(probes.now().time_since_epoch()).count();
    // Seconds are kept to a tenth, so 12.34 becomes 12.3, and a clock before the epoch stores 0.
    ExitRecord rec{
        .time_unix = since_epoch > 0 ? static_cast<uint64_t>(since_epoch) : 0,
        .version = std::string(client_version),
        .exit_code = exit_code,
        .seconds = std::round(seconds * 10) / 10,
        .last_stage = d.last_stage,
        .handoff = handoff,
        .kind = d.kind,
        .dx11 = dx11_reason.has_value(),
        .dx11_reason = dx11_reason.value_or(""),
        .retried_dx11 = retried,
        .vc = d.vc ? vc_status_text(*d.vc) : "",
    };
    auto history = read_exit_records(data_dir);
    history.push_back(std::move(rec));
    // Only the newest kMaxExitRecords stay, the record just added being the last.
    if (history.size() > kMaxExitRecords) history.erase(history.begin(), history.end() - kMaxExitRecords);
    write_exit_records(data_dir, history);

    // failures counts the run of records, newest first, whose kind is not "none", this one
    // included: kinds none, damaged, gpu_driver in that order give 2.
    for (auto it = history.rbegin(); it != history.rend() && it->kind != "none"; ++it) ++d.failures;
    // Repair is suggested at once for damage, or after two failures in a row unless the kind is
    // gpu_unsupported or vc_runtime.
    d.suggest_repair =
        d.kind == "damaged" || (d.failures >= 2 && d.kind != "gpu_unsupported" && d.kind != "vc_runtime");
    return d;
}

Json exit_diagnosis_to_json(const ExitDiagnosis& d) {
    Json o = Json::object();
    o["adapter"] = d.adapter;
    o["exit_code"] = d.exit_code ? Json(*d.exit_code) : Json(nullptr);
    o["failures"] = d.failures;
    o["gpu"] = d.gpu;
    o["handoff"] = d.handoff;
    o["kind"] = d.kind;
    o["last_stage"] = d.last_stage;
    o["seconds"] = d.seconds;
    o["suggest_repair"] = d.suggest_repair;
    // vc is null when the runtime was not checked.
    o["vc"] = d.vc ? vc_status_to_json(*d.vc) : Json(nullptr);
    return o;
}

}  // namespace sk
