// corvell-export: exports Paradox tables from the command line.
//
// Every table named is exported in turn; a failed table gives one line
// "corvell-export: TABLE: message" on standard error and the others still go ahead.
// Exit code: 0 all succeeded, 1 any failed, 2 wrong usage.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/password_prompt.h"
#include "cli/sqlite_export.h"
#include "cli/table_info.h"
#include "cli/terminal_progress.h"
#include "export/export_run.h"
#include "export/format_settings.h"
#include "export/temp_file_cleanup.h"
#include "tableaccess/ttable.h"

namespace corvell::cli {
namespace {

constexpr const char* kProgram = "corvell-export";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: corvell-export [options] TABLE...\n"
    "Exports Paradox tables (.db) to comma-separated text files.\n"
    "\n"
    "Without options each TABLE of the inventory layout (CLLI, ITEM, Weight and the arrays\n"
    "Total Inv, VS Inv, VIS Inv) is written in CLLI;ITEM order to NAME.TXT in the current\n"
    "directory, byte for byte as the desktop program writes it (INVENT.DB gives INVENT.TXT).\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR      write the export files into DIR\n"
    "  -a, --all-fields          export any table: every field's text, in field order\n"
    "      --no-header           with --all-fields: leave out the line of field names\n"
    "      --index FIELDS        with --all-fields: record order by the index on FIELDS\n"
    "                            (\"CLLI;ITEM\" style); default: the table's own order\n"
    "  -i, --info                print the table's structure instead of exporting it\n"
    "      --sqlite OUT          write every TABLE into the SQLite database OUT (types, keys,\n"
    "                            indexes); OUT is replaced only when the run has ended\n"
    "      --append              with --sqlite: add the tables to an existing OUT\n"
    "  -p, --password-file FILE  passwords of protected tables, one per line; without it\n"
    "                            they are asked on the terminal\n"
    "  -q, --quiet               no progress bar\n"
    "  -h, --help                show this help\n"
    "  -V, --version             show the version\n"
    "\n"
    "Exit code: 0 all tables done, 1 any table failed, 2 wrong usage.\n";

struct Options {
  std::string output_dir;
  bool all_fields = false;
  bool header = true;
  bool index_given = false;
  std::string index_field_names;
  bool info = false;
  std::string sqlite_path;
  bool append = false;
  std::string password_file;
  bool quiet = false;
  std::vector<std::string> tables;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
               kProgram);
  return kExitUsage;
}

// Parses the arguments; returns -1 to go on, or the exit code to end with.
int ParseArguments(int argc, char** argv, Options& options) {
  enum LongOnly { kNoHeader = 1000, kIndex, kSqlite, kAppend };
  static const option kLongOptions[] = {
      {"output-dir", required_argument, nullptr, 'o'},
      {"all-fields", no_argument, nullptr, 'a'},
      {"no-header", no_argument, nullptr, kNoHeader},
      {"index", required_argument, nullptr, kIndex},
      {"info", no_argument, nullptr, 'i'},
      {"sqlite", required_argument, nullptr, kSqlite},
      {"append", no_argument, nullptr, kAppend},
      {"password-file", required_argument, nullptr, 'p'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt_long takes any unambiguous abbreviation ("--password" for "--password-file"): only
  // whole option names are accepted here, so that a mistyped option never takes a value.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) continue;
    const std::string name = arg.substr(2, arg.find('=') - 2);
    bool known = false;
    for (const option* o = kLongOptions; o->name != nullptr; ++o) known |= name == o->name;
    if (!known) return UsageError("unknown option '--" + name + "'");
  }
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":o:aip:qhV", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'o':
        options.output_dir = optarg;
        break;
      case 'a':
        options.all_fields = true;
        break;
      case kNoHeader:
        options.header = false;
        break;
      case kIndex:
        options.index_given = true;
        options.index_field_names = optarg;
        break;
      case 'i':
        options.info = true;
        break;
      case kSqlite:
        options.sqlite_path = optarg;
        break;
      case kAppend:
        options.append = true;
        break;
      case 'p':
        options.password_file = optarg;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return kExitOk;
      case 'V':
        std::printf("%s %s\n", kProgram, CORVELL_VERSION);
        return kExitOk;
      case ':':
        return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: {
        // Only the option's name: a value given with "=" may be a secret.
        std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                       : std::string(argv[optind - 1]);
        name = name.substr(0, name.find('='));
        return UsageError("unknown option '" + name + "'");
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.tables.emplace_back(argv[i]);
  if (options.tables.empty()) return UsageError("no table given");
  if (options.info && options.all_fields)
    return UsageError("--info and --all-fields exclude each other");
  if (!options.all_fields && (!options.header || options.index_given)) {
    return UsageError("--no-header and --index go with --all-fields");
  }
  if (options.append && options.sqlite_path.empty())
    return UsageError("--append goes with --sqlite");
  if (!options.sqlite_path.empty() &&
      (options.info || options.all_fields || !options.output_dir.empty())) {
    return UsageError("--sqlite excludes --info, --all-fields and --output-dir");
  }
  if (options.index_given && options.index_field_names.empty()) {
    return UsageError("--index needs a list of fields");
  }
  return -1;
}

// A message of several lines as one line: its lines joined by "; ".
std::string OneLine(const std::string& message) {
  std::string out;
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) end = message.size();
    if (end > start) {
      if (!out.empty()) out += "; ";
      out.append(message, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

int Run(const Options& options) {
  PasswordPrompt prompt;
  if (!options.password_file.empty()) {
    std::string error;
    if (!prompt.LoadFile(options.password_file, error)) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.password_file.c_str(), error.c_str());
      return kExitUsage;
    }
  }
  TSession::Default().SetPasswordPrompt([&prompt](TSession& session) { return prompt(session); });

  const bool show_progress = !options.quiet && !options.info && isatty(STDERR_FILENO) == 1;
  TTable table("Table1");
  bool any_failed = false;
  std::unique_ptr<SqliteExport> sqlite;
  if (!options.sqlite_path.empty()) {
    try {
      sqlite =
          std::make_unique<SqliteExport>(SqliteExportOptions{options.sqlite_path, options.append});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.sqlite_path.c_str(),
                   OneLine(e.what()).c_str());
      return kExitFailed;
    }
  }
  for (const std::string& chosen_path : options.tables) {
    prompt.SetTable(chosen_path);
    TerminalProgress view(chosen_path, show_progress);
    try {
      if (options.info) {
        const std::string report = TableInfoReport(table, chosen_path);
        if (&chosen_path != &options.tables.front()) std::fputs("\n", stdout);
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
      } else if (sqlite) {
        std::vector<std::string> warnings;
        sqlite->ExportTable(table, chosen_path, view, warnings);
        for (const std::string& warning : warnings) {
          std::fprintf(stderr, "%s: %s: warning: %s\n", kProgram, chosen_path.c_str(),
                       OneLine(warning).c_str());
        }
      } else if (options.all_fields) {
        AllFieldsOptions all;
        all.output_dir = options.output_dir;
        all.index_field_names = options.index_field_names;
        all.header = options.header;
        ExportAllFields(table, chosen_path, view, all);
      } else {
        ExportTable(table, chosen_path, view, ExportOptions{options.output_dir});
      }
    } catch (const std::exception& e) {
      view.Clear();
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, chosen_path.c_str(),
                   OneLine(e.what()).c_str());
      any_failed = true;
    }
  }
  table.SetActive(false);
  if (sqlite) {
    try {
      sqlite->Finish();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.sqlite_path.c_str(),
                   OneLine(e.what()).c_str());
      any_failed = true;
    }
  }
  TSession::Default().CloseAll();
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace
}  // namespace corvell::cli

int main(int argc, char** argv) {
  using namespace corvell;
  InstallTempFileCleanupHandlers();
  SetSignalCleanupHook(cli::RestoreTerminalAfterSignal);
  cli::Options options;
  const int parsed = cli::ParseArguments(argc, argv, options);
  if (parsed >= 0) return parsed;
  ReadFormatSettings();
  try {
    return cli::Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", cli::kProgram, cli::OneLine(e.what()).c_str());
    return cli::kExitFailed;
  }
}
