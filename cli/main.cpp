// corvell-export: exports Paradox tables from the command line.
//
// Every table named is exported in turn; a failed table gives one line
// "corvell-export: TABLE: message" on standard error and the others still go ahead.
// Exit code: 0 all succeeded, 1 any failed, 2 wrong usage, 3 (--check) a rule is broken,
// (--verify) a problem was found, (--salvage) something was lost.
//
// Every line printed goes through PrintLine, which shows control characters of names (a table's
// name, a path, a name from a table's header) escaped: such a name can neither rewrite the
// terminal nor fake a second line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/paths.h"
#include "base/printable.h"
#include "base/version.h"
#include "cli/export_paths.h"
#include "cli/password_prompt.h"
#include "cli/rescue.h"
#include "cli/table_info.h"
#include "cli/terminal_progress.h"
#include "writers/validity_check.h"
#include "engine/engine.h"
#include "engine/engine_errors.h"
#include "engine/table_family.h"
#include "export/export_file.h"
#include "export/export_run.h"
#include "export/format_settings.h"
#include "export/temp_file_cleanup.h"
#include "platform/code_page.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/file_access.h"
#include "platform/locale_settings.h"
#include "tableaccess/ttable.h"
#include "writers/all_fields.h"
#include "writers/sqlite_export.h"
#include "writers/text_encoder.h"

namespace corvell::cli {
namespace {

// Prefix of every line that PrintLine writes, of the usage hint and of the --version line.
constexpr const char* kProgram = "corvell-export";
// Run returns kExitFailed ahead of kExitRulesBroken: a run where one table failed and another
// broke a rule ends with 1, not 3.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRulesBroken = 3;  // --check: a record breaks a rule; --verify: a problem;
                                     // --salvage: records or values lost

constexpr const char* kUsage =
    "Usage: corvell-export [options] TABLE...\n"
    "Exports Paradox tables (.db) to comma-separated text files.\n"
    "\n"
    "Without options each TABLE of the inventory layout (CLLI, ITEM, Weight and the arrays\n"
    "Total Inv, VS Inv, VIS Inv) is written in CLLI;ITEM order to NAME.TXT in the current\n"
    "directory, byte for byte as the desktop program writes it (INVENT.DB gives INVENT.TXT):\n"
    "text in the ANSI code page (Windows-1252), numbers and dates as the locale writes them.\n"
    "\n"
    "With --all-fields any table is written to NAME.csv (INVENT.DB gives INVENT.csv), every\n"
    "field in field order, a line of field names first, in UTF-8, in texts that read back\n"
    "exactly: dates 2024-02-29, times 13:05:09 or 13:05:09.250, timestamps\n"
    "2024-02-29 13:05:09[.250], numbers and money in the shortest form that reads back to the\n"
    "same value, with '.' (1e+300, inf, -inf, nan), BCD numbers as their exact decimal text,\n"
    "integers as they are, logical True/False, blank values empty, bytes, binary, formatted-memo,\n"
    "OLE and graphic values in hexadecimal.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR      write the export files into DIR (created when missing)\n"
    "  -a, --all-fields          export any table: every field, in field order, to NAME.csv\n"
    "      --no-header           with --all-fields: leave out the line of field names\n"
    "      --index FIELDS        with --all-fields: record order by the index on FIELDS\n"
    "                            (\"CLLI;ITEM\" style); default: the table's own order\n"
    "      --binary FORM         with --all-fields: bytes and binary values as hex (default),\n"
    "                            base64, or omit (their columns are left out)\n"
    "      --locale-texts        with --all-fields: numbers, dates and times as the desktop\n"
    "                            program writes them (the locale's separators and formats)\n"
    "  -e, --encoding NAME       the export files' character set, any iconv name (UTF-8,\n"
    "                            ISO-8859-15, CP1252, UTF-16, ...); default: UTF-8 with\n"
    "                            --all-fields, the ANSI code page otherwise. A character the\n"
    "                            character set cannot hold fails the table.\n"
    "  -i, --info                print the table's structure instead of exporting it\n"
    "      --sqlite OUT          write every TABLE into the SQLite database OUT (types, keys,\n"
    "                            indexes); OUT is replaced only when the run has ended\n"
    "      --append              with --sqlite: add the tables to an existing OUT (replacing\n"
    "                            only tables that corvell-export wrote)\n"
    "      --names-from-folders  with --sqlite: name each table after its path below the\n"
    "                            common folder of all TABLEs (areas/AREACODE.DB: areas_AREACODE)\n"
    "      --table-name NAME     with --sqlite and one TABLE: the SQLite table's name\n"
    "      --check               check every record against the table's validity checks\n"
    "                            (.VAL): one line per broken rule, a summary per table;\n"
    "                            exit code 3 when a rule is broken\n"
    "      --verify              check each table's whole family (header, block chain, free\n"
    "                            blocks, every value, BLOBs, index files, .VAL) without\n"
    "                            exporting: one line per problem, a summary per table; exit\n"
    "                            code 3 when a problem is found\n"
    "      --salvage             with any export: write every record of a damaged table that\n"
    "                            can be trusted, even where its block chain is broken; a\n"
    "                            report of what was recovered and lost ends each table; exit\n"
    "                            code 3 when anything was lost\n"
    "      --header-from OTHER   with --salvage: the field list, record size and block size\n"
    "                            from OTHER, a table of the same structure (for a table whose\n"
    "                            header is damaged)\n"
    "  -p, --password-file FILE  passwords of protected tables, one per line; without it\n"
    "                            they are asked on the terminal\n"
    "  -q, --quiet               no progress bar\n"
    "  -h, --help                show this help\n"
    "  -V, --version             show the version\n"
    "\n"
    "An export file is replaced only when its table was written completely. Two tables of one\n"
    "run never write the same export file: the second one fails.\n"
    "Exit code: 0 all tables done, 1 any table failed, 2 wrong usage, 3 (--check) a rule is\n"
    "broken, (--verify) a problem was found, (--salvage) records or values were lost.\n";

// Filled by ParseArguments and read by Run. Each `*_given` flag records that an option appeared,
// apart from its value. That is how an empty value can be refused (--index "", --table-name "").
// It is also how an explicit "--binary hex" is still caught without --all-fields, although it
// equals the default.
struct Options {
  std::string output_dir;
  bool all_fields = false;
  bool header = true;
  bool index_given = false;
  std::string index_field_names;
  std::string encoding;
  bool binary_given = false;
  // The default when --binary is absent; binary_given tells it from an explicit "hex".
  BinaryText binary = BinaryText::kHex;
  bool locale_texts = false;
  bool info = false;
  std::string sqlite_path;
  bool append = false;
  bool check = false;
  bool verify = false;
  bool salvage = false;
  bool header_from_given = false;
  std::string header_from;
  bool names_from_folders = false;
  bool table_name_given = false;
  std::string table_name;
  std::string password_file;
  bool quiet = false;
  // Plain TABLE arguments and the files that wildcards expanded to, in the order given. Run
  // indexes the SQLite names by the same position, so the two lists must stay parallel.
  std::vector<std::string> tables;
  std::vector<std::string> unmatched_patterns;  // wildcard TABLEs that name no file
};

// Whether the terminal reads UTF-8: any character set but a single-byte one other than ASCII
// (in the C locale names are usually UTF-8 all the same).
bool TerminalReadsUtf8() {
  // Worked out once per process, on the first call; every later Printable reuses it. The name is
  // upper-cased so that "utf-8" and "UTF-8" both match. For example "UTF-8" and an empty name give
  // true, while "ISO-8859-1" gives false.
  static const bool utf8 = [] {
    std::string codeset = platform::ConsoleCharacterSet();
    std::transform(codeset.begin(), codeset.end(), codeset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return codeset.find("UTF") != std::string::npos || codeset == "ANSI_X3.4-1968" ||
           codeset == "ASCII" || codeset.empty();
  }();
  return utf8;
}

// The escaping is told whether the terminal reads UTF-8, so the same text may be escaped
// differently on different terminals.
std::string Printable(std::string_view text) {
  return EscapeControlCharacters(text, TerminalReadsUtf8());
}

// `text` with every occurrence of the names that hold control characters replaced by their
// escaped form, before a message's own lines are joined.
std::string ProtectNames(std::string text, std::vector<std::string> names) {
  // Each name is tried whole, as its file-name part and as its folder part, because a message may
  // quote any one of the three.
  std::vector<std::string> candidates;
  for (const std::string& name : names) {
    candidates.push_back(name);
    candidates.emplace_back(FileNamePart(name));
    candidates.emplace_back(DirectoryPart(name));
  }
  // Longest first, so a full path is replaced before its folder part, which is contained in it.
  // Once the path is escaped, its control characters no longer occur, so the shorter candidate
  // finds nothing left to split.
  std::sort(candidates.begin(), candidates.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& name : candidates) {
    // Names without control characters are left as they stand. An empty name is skipped because
    // find("") would match at every position.
    if (name.empty() || !HasControlCharacters(name, TerminalReadsUtf8())) continue;
    const std::string escaped = Printable(name);
    // The search resumes behind the text just inserted, so an escaped form is never searched and
    // replaced again.
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + escaped.size())) {
      text.replace(at, name.size(), escaped);
    }
  }
  return text;
}

// Prints one line, "corvell-export: " and `line` with its control characters escaped.
void PrintLine(std::FILE* out, const std::string& line) {
  // Only `line` is escaped. The prefix and the final newline are added around it, so that newline
  // is the line's one real break.
  platform::WriteText(out, std::string(kProgram) + ": " + Printable(line) + "\n");
}

// The message for a path argument that the command line's quoting ran together with the
// arguments behind it (platform::IsQuotingSlip): what was understood, and how to write it.
std::string QuotingSlip(const std::string& what, const std::string& value) {
  // Keeps the text before the stray quotation mark. For the argument "C:\out\" T.DB the value is
  // `C:\out" T.DB` and `meant` becomes C:\out. For "C:\" T.DB it becomes C:, which ends in ':' and
  // so takes the doubled-backslash advice.
  std::string meant = value.substr(0, value.find('"'));
  std::string advice = "without the last backslash";
  if (!meant.empty() && meant.back() == '\\') meant.pop_back();
  if (meant.empty() || meant.back() == ':' || meant.back() == '\\') {
    meant += "\\\\";  // a root keeps its backslash, doubled before the quotation mark
    advice = "with the last backslash doubled";
  }
  return what + " was read as '" + value +
         "': a backslash before a closing quotation mark keeps the mark, and what follows "
         "joins the argument; write \"" + meant + "\" " + advice;
}

// Prints the message and the --help hint and returns 2, so every check in ParseArguments can
// return its result directly.
int UsageError(const std::string& message) {
  PrintLine(stderr, message);
  platform::WriteText(stderr, std::string("Try '") + kProgram + " --help' for more information.\n");
  return kExitUsage;
}

// Parses the arguments; returns -1 to go on, or the exit code to end with.
int ParseArguments(int argc, char** argv, Options& options) {
  // Long-only codes start at 1000 so that they can never equal the character codes that
  // getopt_long returns for short options.
  enum LongOnly {
    kNoHeader = 1000,
    kIndex,
    kBinary,
    kLocaleTexts,
    kSqlite,
    kAppend,
    kNamesFromFolders,
    kTableName,
    kCheck,
    kVerify,
    kSalvage,
    kHeaderFrom
  };
  // getopt_long needs the table to end with an all-null entry. The pre-scan below walks the same
  // table up to that entry.
  static const option kLongOptions[] = {
      {"output-dir", required_argument, nullptr, 'o'},
      {"all-fields", no_argument, nullptr, 'a'},
      {"no-header", no_argument, nullptr, kNoHeader},
      {"index", required_argument, nullptr, kIndex},
      {"binary", required_argument, nullptr, kBinary},
      {"locale-texts", no_argument, nullptr, kLocaleTexts},
      {"encoding", required_argument, nullptr, 'e'},
      {"info", no_argument, nullptr, 'i'},
      {"sqlite", required_argument, nullptr, kSqlite},
      {"append", no_argument, nullptr, kAppend},
      {"check", no_argument, nullptr, kCheck},
      {"verify", no_argument, nullptr, kVerify},
      {"salvage", no_argument, nullptr, kSalvage},
      {"header-from", required_argument, nullptr, kHeaderFrom},
      {"names-from-folders", no_argument, nullptr, kNamesFromFolders},
      {"table-name", required_argument, nullptr, kTableName},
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
    // Everything after "--" is a TABLE, so the check of names stops there.
    if (arg == "--") break;
    // Short options, single dashes and a bare "--" are not long options and are left to
    // getopt_long.
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) continue;
    // The name ends at '='. Without '=', find gives npos, and npos - 2 wraps to a huge count that
    // takes the rest of the argument. So "--index=CLLI" gives "index" and "--quiet" gives "quiet".
    const std::string name = arg.substr(2, arg.find('=') - 2);
    bool known = false;
    // Only an exact match with one of the table's names counts as known.
    for (const option* o = kLongOptions; o->name != nullptr; ++o) known |= name == o->name;
    if (!known) return UsageError("unknown option '--" + name + "'");
  }
  // getopt's own error messages are switched off; each error is reported once, through UsageError.
  opterr = 0;
  for (;;) {
    // The leading ':' in the short-option string makes a missing value come back as ':' rather
    // than '?'. That keeps "needs a value" apart from "unknown option".
    const int c = getopt_long(argc, argv, ":o:ae:ip:qhV", kLongOptions, nullptr);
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
      case kBinary: {
        const std::string form = optarg;
        options.binary_given = true;
        if (form == "hex") {
          options.binary = BinaryText::kHex;
        } else if (form == "base64") {
          options.binary = BinaryText::kBase64;
        } else if (form == "omit") {
          options.binary = BinaryText::kOmit;
        } else {
          return UsageError("--binary takes hex, base64 or omit, not '" + form + "'");
        }
        break;
      }
      case kLocaleTexts:
        options.locale_texts = true;
        break;
      case 'e':
        options.encoding = optarg;
        if (!TextEncoder::Known(options.encoding)) {
          return UsageError("unknown character set '" + options.encoding + "' (" +
                            platform::CharacterSetNamesHint() + ")");
        }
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
      case kCheck:
        options.check = true;
        break;
      case kVerify:
        options.verify = true;
        break;
      case kSalvage:
        options.salvage = true;
        break;
      case kHeaderFrom:
        options.header_from_given = true;
        options.header_from = optarg;
        break;
      case kNamesFromFolders:
        options.names_from_folders = true;
        break;
      case kTableName:
        options.table_name_given = true;
        options.table_name = optarg;
        break;
      case 'p':
        options.password_file = optarg;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        platform::WriteText(stdout, kUsage);
        return kExitOk;
      case 'V':
        platform::WriteText(stdout, std::string(kProgram) + " " + VersionText() + "\n");
        return kExitOk;
      case ':':
        // optind has already moved past the option that lacked its value, so the option itself is
        // at optind - 1.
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
  // Each TABLE argument is offered for wildcard expansion. One that is not expanded is kept as
  // written. A pattern with no match is set aside so that Run can report it. Matches are inserted
  // where the pattern stood.
  for (int i = optind; i < argc; ++i) {
    std::vector<std::string> matches;
    if (!platform::ExpandWildcards(argv[i], &matches)) {
      options.tables.emplace_back(argv[i]);
    } else if (matches.empty()) {
      options.unmatched_patterns.emplace_back(argv[i]);
    } else {
      options.tables.insert(options.tables.end(), matches.begin(), matches.end());
    }
  }
  // The path options and every TABLE are checked for a closing quotation mark swallowed by a
  // trailing backslash, before any file is touched.
  const std::pair<const char*, const std::string*> paths[] = {
      {"--output-dir", &options.output_dir},
      {"--sqlite", &options.sqlite_path},
      {"--password-file", &options.password_file}};
  for (const auto& [option, value] : paths) {
    if (platform::IsQuotingSlip(*value)) return UsageError(QuotingSlip(option, *value));
  }
  for (const std::string& table : options.tables) {
    if (platform::IsQuotingSlip(table)) return UsageError(QuotingSlip("TABLE", table));
  }
  // A pattern that matched nothing still counts as a table given here. Run then reports it and
  // ends with 1 rather than 2.
  if (options.tables.empty() && options.unmatched_patterns.empty()) {
    return UsageError("no table given");
  }
  if (options.info && options.all_fields)
    return UsageError("--info and --all-fields exclude each other");
  // `header` starts true, so false means --no-header was given.
  if (!options.all_fields &&
      (!options.header || options.index_given || options.binary_given || options.locale_texts)) {
    return UsageError("--no-header, --index, --binary and --locale-texts go with --all-fields");
  }
  if (options.info && !options.encoding.empty()) {
    return UsageError("--info prints in the terminal's character set; --encoding is for exports");
  }
  if (options.append && options.sqlite_path.empty())
    return UsageError("--append goes with --sqlite");
  if ((options.names_from_folders || options.table_name_given) && options.sqlite_path.empty()) {
    return UsageError("--names-from-folders and --table-name go with --sqlite");
  }
  if (options.names_from_folders && options.table_name_given) {
    return UsageError("--names-from-folders and --table-name exclude each other");
  }
  if (options.table_name_given && options.tables.size() != 1) {
    return UsageError("--table-name names the table of a call with one TABLE");
  }
  if (options.table_name_given && options.table_name.empty()) {
    return UsageError("--table-name needs a name");
  }
  // The SQLite export writes no text files, so the options of those files are refused with it.
  if (!options.sqlite_path.empty() && (options.info || options.all_fields ||
                                       !options.output_dir.empty() || !options.encoding.empty())) {
    return UsageError("--sqlite excludes --info, --all-fields, --output-dir and --encoding");
  }
  if (options.check && (options.info || options.all_fields || !options.sqlite_path.empty() ||
                        !options.output_dir.empty() || !options.encoding.empty())) {
    return UsageError(
        "--check excludes --info, --all-fields, --sqlite, --output-dir and --encoding");
  }
  // --verify only reads. Every option that shapes an export, and --check and --salvage, are
  // refused with it.
  if (options.verify &&
      (options.info || options.all_fields || options.check || options.salvage ||
       !options.sqlite_path.empty() || !options.output_dir.empty() || !options.encoding.empty())) {
    return UsageError("--verify excludes the exports and their options, --info and --check");
  }
  if (options.salvage && (options.info || options.check)) {
    return UsageError("--salvage goes with an export, not with --info or --check");
  }
  // --header-from only changes how a damaged table is salvaged.
  if (options.header_from_given && !options.salvage) {
    return UsageError("--header-from goes with --salvage");
  }
  if (options.header_from_given && options.header_from.empty()) {
    return UsageError("--header-from needs a table");
  }
  if (options.index_given && options.index_field_names.empty()) {
    return UsageError("--index needs a list of fields");
  }
  // -1 cannot be an exit code, which lets main tell "go on" from a code to end with.
  return -1;
}

// A message of several lines as one line: its lines joined by "; ", each line once (a line that
// repeats an earlier one but for a final full stop is left out).
std::string OneLine(const std::string& message) {
  // Trailing full stops and spaces are ignored only for the comparison; the lines joined keep
  // their own text.
  const auto bare = [](std::string_view line) {
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.remove_suffix(1);
    return line;
  };
  std::vector<std::string_view> lines;
  std::string out;
  size_t start = 0;
  // `<=` visits the text after the last break as well. When the message ends in a break, an empty
  // last line is read and dropped. The loop ends once `start` passes the end by one.
  while (start <= message.size()) {
    // Splitting at both '\r' and '\n' makes a CRLF pair yield an empty line between them, which
    // the empty-line test drops.
    size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) end = message.size();
    const std::string_view line = std::string_view(message).substr(start, end - start);
    bool repeated = false;
    // Each line is compared with every line kept so far. For example "Disk full.\nDisk
    // full\nRetry" gives "Disk full.; Retry".
    for (const std::string_view earlier : lines) repeated |= bare(earlier) == bare(line);
    if (!line.empty() && !repeated) {
      lines.push_back(line);
      if (!out.empty()) out += "; ";
      out.append(line);
    }
    start = end + 1;
  }
  return out;
}

// A failure's message as one line: the system's words after an "I/O error N", the names that
// hold control characters escaped before the message's own lines are joined.
// "; a password given holds a character ..." when the engine refused a password for a
// character that the table's character set lacks, else "".
std::string UnwritablePassword(std::string_view engine_message) {
  // Only the engine's line that starts with this sentence is used. Everything before it and
  // everything after its end of line is left out.
  constexpr std::string_view kLine = "A password given holds a character";
  const size_t at = engine_message.find(kLine);
  if (at == std::string_view::npos) return std::string();
  std::string_view line = engine_message.substr(at);
  line = line.substr(0, line.find_first_of("\r\n"));
  // The leading "A" is dropped and "; a" put in front, so the sentence goes on the password line
  // as a clause. The result reads "; a password given holds a character ...".
  return "; a" + std::string(line.substr(1));
}

// For an I/O error the system's words are added to the message; any other exception gives its
// what() text.
std::string FailureMessage(const std::exception& e, const std::vector<std::string>& names) {
  const auto* in_out = dynamic_cast<const EInOutError*>(&e);
  return OneLine(
      ProtectNames(in_out != nullptr ? MessageWithSystemWords(*in_out) : e.what(), names));
}

// The line printed for a table that failed.
std::string FailureLine(const Options& options, const std::string& chosen_path,
                        const std::string& export_path, const std::string& table_component,
                        const std::exception& e) {
  // The general message. The branches below replace it or add a hint, depending on the error and
  // the options.
  std::string message = FailureMessage(e, {chosen_path, export_path});
  // The export file could not be written: name it, not the table.
  if (dynamic_cast<const EInOutError*>(&e) != nullptr && !export_path.empty()) {
    // The export path leads the line, and the table is named after it in brackets.
    return export_path + ": " + message + " (writing the export of " + chosen_path + ")";
  }
  const auto* engine_error = dynamic_cast<const EDBEngineError*>(&e);
  // The extension hint is given only when the path has no extension, because only then does
  // NAME.DB stand in for it.
  if (engine_error != nullptr && engine_error->ErrorCode() == engine::kErrNoSuchTable &&
      !HasExtension(chosen_path)) {
    return chosen_path + ": Table does not exist (a table name without an extension stands for " +
           chosen_path + ".DB)";
  }
  if (engine_error != nullptr && engine_error->ErrorCode() == engine::kErrInsufficientRights) {
    // Whether any password was tried tells a wrong one from a missing one.
    return chosen_path + (TSession::Default().Passwords().empty()
                              ? ": password required: the table is password-protected (give "
                                "its password in a --password-file, or run on a terminal to be "
                                "asked)"
                              : ": wrong password: no password given opens the table" +
                                    UnwritablePassword(e.what()));
  }
  if (engine_error != nullptr) {
    // The engine's sentence, without the lines that only repeat the table's name (the line
    // begins with it already) and without its full stop: one sentence like every other line.
    std::string sentence;
    size_t start = 0;
    const std::string& text = e.what();
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      // `rfind(prefix, 0) == 0` tests whether the line starts with "Table: ".
      if (line.empty() || line.rfind("Table: ", 0) == 0) continue;
      while (!line.empty() && (line.back() == '.' || line.back() == '\r')) line.pop_back();
      sentence += line + "\n";
    }
    // When every line was dropped, the message from FailureMessage is kept.
    if (!sentence.empty()) message = OneLine(sentence);
  }
  // The table component's name means nothing to a user: the table's file stands in its place.
  const std::string file(FileNamePart(chosen_path));
  // Each quoted occurrence of the component's name, quotes included, becomes the file's name. For
  // a component named Table1, "Field 'X' not found in 'Table1'" becomes "... not found in
  // INVENT.DB".
  for (size_t at; (at = message.find("'" + table_component + "'")) != std::string::npos;) {
    message.replace(at, table_component.size() + 2, file);
  }
  // A message that begins "Table1: " begins with the file's name instead.
  if (message.rfind(table_component + ": ", 0) == 0) {
    message.replace(0, table_component.size(), file);
  }
  // The damage hint points to --verify and --salvage, so it is given only while not already
  // salvaging.
  if (engine_error != nullptr && !options.salvage &&
      (engine_error->ErrorCode() == engine::kErrCorruptHeader ||
       engine_error->ErrorCode() == engine::kErrCorruptBlock ||
       engine_error->ErrorCode() == engine::kErrCorruptBlob)) {
    message +=
        " (the table is damaged: --verify shows what is wrong, --salvage exports every "
        "record that can be trusted)";
  }
  // With --salvage and no --header-from, a damaged header may still be read with another table's
  // header, so that option is suggested.
  if (engine_error != nullptr && options.salvage && options.header_from.empty() &&
      engine_error->ErrorCode() == engine::kErrCorruptHeader) {
    message +=
        " (--header-from OTHER.DB takes the fields, record size and block size from a "
        "table of the same structure)";
  }
  // Only for the inventory export, and only for errors that are not the engine's: a missing
  // CLLI;ITEM index or a missing field means the table has another layout.
  if (!options.all_fields && engine_error == nullptr &&
      (message.find("has no index for fields 'CLLI;ITEM'") != std::string::npos ||
       (message.find(": Field '") != std::string::npos &&
        message.find("' not found") != std::string::npos))) {
    message += " (not a table of the inventory layout; --all-fields exports any table)";
  }
  return chosen_path + ": " + message;
}

int Run(const Options& options) {
  // Patterns that matched nothing are reported before any table is read.
  for (const std::string& pattern : options.unmatched_patterns) {
    PrintLine(stderr, pattern + ": no file matches this pattern");
  }
  // Without a table a database would be made empty or an existing one rewritten for nothing.
  if (options.tables.empty()) return kExitFailed;
  // A pattern without matches counts as a failure, so the run ends with 1 even when every table
  // that was found succeeded.
  const bool any_unmatched = !options.unmatched_patterns.empty();
  PasswordPrompt prompt;
  if (!options.password_file.empty()) {
    std::string error;
    // A password file that cannot be read ends the run with 2 before any table is opened.
    if (!prompt.LoadFile(options.password_file, error)) {
      PrintLine(stderr, options.password_file + ": " + error);
      return kExitUsage;
    }
  }
  // --info, --check and --verify write no files, so no output folder is made for them.
  if (!options.info && !options.check && !options.verify && !options.output_dir.empty()) {
    const OutputFolder folder = PrepareOutputFolder(options.output_dir);
    if (folder.status != OutputFolder::Status::kReady) {
      PrintLine(stderr, options.output_dir + ": " + folder.problem);
      // A file standing where the folder should be is a usage error (2); any other problem is a
      // failure (1).
      return folder.status == OutputFolder::Status::kNotAFolder ? kExitUsage : kExitFailed;
    }
  }
  // The session asks this prompt whenever a table needs a password. It reads from the file loaded
  // above, or from the terminal. SetTable names the table before each one is opened.
  TSession::Default().SetPasswordPrompt([&prompt](TSession& session) { return prompt(session); });

  // The bar is shown only on a terminal, and never for --info, whose report goes to stdout.
  const bool show_progress = !options.quiet && !options.info && platform::IsTerminal(stderr);
  // One component serves every table. It is deactivated before each table is set up and once more
  // after the loop.
  TTable table("Table1");
  // Export files written so far, for the check that two tables of the run never write the same
  // file.
  WrittenFiles written;
  bool any_failed = any_unmatched;
  bool any_broken = false;
  bool first_report = true;
  // Used for the --verify and --salvage reports. Each line is flushed at once, so stdout keeps its
  // place among the lines on stderr.
  const auto print_out = [](const std::string& line) {
    std::fprintf(stdout, "%s\n", Printable(line).c_str());
    std::fflush(stdout);
  };
  std::unique_ptr<SqliteExport> sqlite;
  if (!options.sqlite_path.empty()) {
    // OUT's folder is made where missing, as the output folder of the other exports is.
    const std::string folder(DirectoryPart(options.sqlite_path));
    if (!folder.empty()) {
      const OutputFolder prepared = PrepareOutputFolder(folder);
      if (prepared.status != OutputFolder::Status::kReady) {
        PrintLine(stderr, options.sqlite_path + ": " + folder + ": " + prepared.problem);
        // As for --output-dir: a folder that is a file is wrong usage.
        return prepared.status == OutputFolder::Status::kNotAFolder ? kExitUsage : kExitFailed;
      }
    }
  }
  // One SQLite name per table, by position. --table-name is accepted only with exactly one TABLE,
  // so its single name lines up with position 0.
  std::vector<std::string> sqlite_names;
  if (options.names_from_folders) {
    sqlite_names = SqliteTableNamesFromFolders(options.tables);
  } else if (options.table_name_given) {
    sqlite_names = {options.table_name};
  } else {
    for (const std::string& path : options.tables) sqlite_names.push_back(SqliteTableName(path));
  }
  if (!options.sqlite_path.empty()) {
    try {
      // The database is prepared before any table is read; if that fails, no table is exported and
      // the run ends with 1.
      sqlite = std::make_unique<SqliteExport>(
          SqliteExportOptions{options.sqlite_path, options.append, options.tables, sqlite_names});
    } catch (const std::exception& e) {
      PrintLine(stderr, options.sqlite_path + ": " + FailureMessage(e, {options.sqlite_path}));
      return kExitFailed;
    }
  }
  for (size_t table_number = 0; table_number < options.tables.size(); ++table_number) {
    const std::string& chosen_path = options.tables[table_number];
    // The prompt and the progress view are given the escaped path, because both show it on the
    // terminal.
    prompt.SetTable(Printable(chosen_path));
    TerminalProgress view(Printable(chosen_path), show_progress);
    // A damaged index that the walk went round: the export stays complete and in its order.
    engine::SetWarningHandler([&view, &chosen_path](const std::string& text) {
      // The bar is cleared first, so the warning is not printed on top of it.
      view.Clear();
      PrintLine(stderr,
                chosen_path + ": warning: " + OneLine(ProtectNames(text, {chosen_path})));
    });
    // Stays empty unless a text export is written. FailureLine then names the table, not an export
    // file.
    std::string export_path;
    try {
      // Checked by stat alone, before the engine opens anything. A folder or a special file fails
      // this table, and the loop goes on to the next.
      const std::string problem = TablePathProblem(chosen_path);
      if (!problem.empty()) {
        PrintLine(stderr, chosen_path + ": " + problem);
        any_failed = true;
        continue;
      }
      std::shared_ptr<engine::SalvageReport> salvage;
      // The component is closed before its salvage settings change. A table without --salvage is
      // given a null report, so no report from an earlier table carries over.
      table.SetActive(false);
      if (options.salvage) salvage = std::make_shared<engine::SalvageReport>();
      table.SetSalvage(salvage, options.header_from);
      if (!options.info && !options.check && !options.verify && !sqlite) {
        const std::string spelt = engine::TablePathAsSpelt(chosen_path);
        export_path = OutputPath(options.output_dir, options.all_fields ? AllFieldsFileName(spelt)
                                                                        : ExportFileName(spelt));
        // WrittenFrom compares files by identity on disk, so "out/INVENT.TXT" and
        // "./out/INVENT.TXT" count as one file. The second table is then not exported, and the run
        // fails.
        if (const std::string* earlier = written.WrittenFrom(export_path)) {
          PrintLine(stderr, chosen_path + ": not exported: its export file " + export_path +
                                " was written by this run from " + *earlier +
                                ", which it would replace");
          any_failed = true;
          continue;
        }
      }
      if (options.verify) {
        // --verify reads the table's family on its own and does not use the shared component.
        any_broken |= VerifyOne(chosen_path, view, print_out) == VerifyOutcome::kProblems;
      } else if (options.check) {
        std::vector<std::string> warnings;
        const CheckResult result =
            CheckTable(table, chosen_path, options.tables, view, stdout, warnings);
        for (const std::string& warning : warnings) {
          PrintLine(stderr,
                    chosen_path + ": warning: " + OneLine(ProtectNames(warning, {chosen_path})));
        }
        // Any broken rule makes the run end with 3, unless another table failed.
        any_broken |= result.violations > 0;
      } else if (options.info) {
        const std::string report = ProtectNames(TableInfoReport(table, chosen_path), {chosen_path});
        // A blank line separates the reports of consecutive tables.
        if (!first_report) platform::WriteText(stdout, "\n");
        first_report = false;
        // Line by line, each with its control characters escaped.
        for (size_t start = 0; start < report.size();) {
          size_t end = report.find('\n', start);
          if (end == std::string::npos) end = report.size();
          platform::WriteText(stdout, Printable(report.substr(start, end - start)) + "\n");
          start = end + 1;
        }
        std::fflush(stdout);
      } else if (sqlite) {
        std::vector<std::string> warnings;
        const std::string& name = sqlite_names[table_number];
        // A non-empty result names the table that the replaced SQLite table was exported from.
        const std::string replaced_from =
            sqlite->ExportTable(table, chosen_path, name, view, warnings);
        if (salvage) {
          SalvageRecord record;
          record.summary = SalvageSummary(*salvage);
          record.recovered = salvage->recovered;
          // `lost` is copied only when header_count is non-zero; otherwise the record keeps its
          // default.
          if (salvage->header_count) record.lost = salvage->lost;
          for (const std::string& line : salvage->problems)
            record.lines.push_back({"damage", line});
          for (const std::string& line : salvage->values) record.lines.push_back({"value", line});
          for (const std::string& line : salvage->notes) record.lines.push_back({"note", line});
          // The salvage report is stored in the database under the same name as the table it
          // describes.
          sqlite->WriteSalvageReport(name, chosen_path, record);
        }
        if (!replaced_from.empty()) {
          PrintLine(stderr, chosen_path + ": replaced table \"" + name + "\" of " +
                                options.sqlite_path + ", exported earlier from " + replaced_from);
        }
        for (const std::string& warning : warnings) {
          PrintLine(stderr,
                    chosen_path + ": warning: " + OneLine(ProtectNames(warning, {chosen_path})));
        }
      } else if (options.all_fields) {
        AllFieldsOptions all;
        all.output_dir = options.output_dir;
        all.index_field_names = options.index_field_names;
        all.header = options.header;
        if (!options.encoding.empty()) all.encoding = options.encoding;
        all.binary = options.binary;
        all.locale_texts = options.locale_texts;
        ExportAllFields(table, chosen_path, view, all);
        // Recorded only after the export returned, so a table whose export threw leaves no entry
        // for its file.
        written.Add(export_path, chosen_path);
      } else {
        ExportOptions export_options;
        export_options.output_dir = options.output_dir;
        if (options.encoding.empty()) {
          // Without --encoding, the export uses its own default character set.
          ExportTable(table, chosen_path, view, export_options);
        } else {
          ExportTableEncoded(table, chosen_path, view, export_options, options.encoding);
        }
        written.Add(export_path, chosen_path);
      }
      // A salvage that lost records or values makes the run end with 3, unless a table failed.
      if (salvage) any_broken |= PrintSalvageReport(chosen_path, *salvage, print_out);
    } catch (const std::exception& e) {
      // The bar is cleared and one line printed. `any_failed` is set, and the loop goes on with
      // the next table.
      view.Clear();
      PrintLine(stderr, FailureLine(options, chosen_path, export_path, table.Name(), e));
      any_failed = true;
    }
  }
  table.SetActive(false);
  // The handler refers to the last table's view and path, which are gone after the loop.
  engine::SetWarningHandler(nullptr);
  if (sqlite) {
    try {
      // Finish runs only after every table; if it fails, the run fails even when every table
      // succeeded.
      sqlite->Finish();
    } catch (const std::exception& e) {
      PrintLine(stderr, options.sqlite_path + ": " + FailureMessage(e, {options.sqlite_path}));
      any_failed = true;
    }
  }
  TSession::Default().CloseAll();
  // Failures rank above broken rules, problems and losses. For example, one failed table and one
  // broken rule end with 1.
  return any_failed ? kExitFailed : any_broken ? kExitRulesBroken : kExitOk;
}

// What a signal or console event (Ctrl+C) that ends the run puts back: the terminal's echo and a
// line without the progress bar. Async-signal-safe.
void RestoreTerminal() {
  // The terminal's echo is put back first, then the progress bar's line is cleared.
  RestoreTerminalAfterSignal();
  TerminalProgress::ClearAfterSignal();
}

}  // namespace
}  // namespace corvell::cli

int main(int argc, char** argv) {
  using namespace corvell;
  // The cleanup handlers are installed before any table is opened or written.
  InstallTempFileCleanupHandlers();
  SetSignalCleanupHook(cli::RestoreTerminal);
  // UTF-8 arguments on every system (Windows passes them in the ANSI code page otherwise).
  std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
  // The pointers refer to the strings in `arguments`, which must stay alive and unchanged while
  // the options are parsed. The final null ends the list, as argv is ended.
  std::vector<char*> utf8_argv;
  for (std::string& argument : arguments) utf8_argv.push_back(argument.data());
  utf8_argv.push_back(nullptr);
  cli::Options options;
  const int parsed =
      cli::ParseArguments(static_cast<int>(arguments.size()), utf8_argv.data(), options);
  // Help, version and usage errors end here, before the format settings are read.
  if (parsed >= 0) return parsed;
  // Read only for runs that go on to Run.
  ReadFormatSettings();
  try {
    return cli::Run(options);
  } catch (const std::exception& e) {
    // An exception that escapes Run has no table or path to protect, so the list of names is
    // empty. The run ends with 1.
    cli::PrintLine(stderr, cli::FailureMessage(e, {}));
    return cli::kExitFailed;
  }
}
