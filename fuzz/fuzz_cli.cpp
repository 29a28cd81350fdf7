// libFuzzer target: arbitrary argument lists through the subcommands' front
// end, which takes them as the user typed them: the choice between the
// classic command line and a subcommand, the option parser, the wildcard
// matcher and the JSON Lines writer. The input is split at its zero bytes
// into arguments. Nothing here touches a file.
//
// After each call: a parse gives options or one error line, never both; an
// error line begins "hdrmedic: " and holds no line end; every table kept is
// an argument given; a JSON string is quoted, holds no raw control byte and
// no byte that is not well-formed UTF-8.

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/command_line.h"
#include "cli/json_lines.h"
#include "cli/table_discovery.h"

namespace {

[[noreturn]] void broken(const char* what) {
  __sanitizer_report_error_summary(what);
  std::abort();
}

std::vector<std::string> split_arguments(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    args.emplace_back(reinterpret_cast<const char*>(data) + begin, i - begin);
    begin = i + 1;
  }
  return args;
}

// Every byte of `text` between its quotes is printable ASCII or part of a
// well-formed UTF-8 sequence.
void check_json_string(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') broken("unquoted JSON string");
  for (std::size_t i = 1; i + 1 < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) broken("raw control byte in a JSON string");
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c > 0xF4 || i + length > text.size() - 1) broken("ill-formed UTF-8 written");
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        broken("ill-formed UTF-8 written");
      }
    }
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = split_arguments(data, size);
  const std::set<std::string> given(args.begin(), args.end());

  const CommandLineProbes probes{
      [](std::string_view arg) { return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-'); },
      [&](const std::string& name) { return given.contains(name); }};
  choose_command_line(args, probes);

  const ParsedCommandLine parsed = parse_command_line(args);
  if (parsed.options.has_value() == !parsed.error.empty()) broken("options and error disagree");
  if (!parsed.error.empty()) {
    if (parsed.error.rfind("hdrmedic: ", 0) != 0) broken("an error line not led by the name");
    if (parsed.error.find('\n') != std::string::npos) broken("an error of two lines");
  } else {
    for (const std::string& table : parsed.options->tables) {
      if (!given.contains(table)) broken("a table that was not given");
    }
  }

  if (args.size() >= 2) wildcard_match(args[0], args[1]);
  has_wildcard(args[0]);
  ReportItem item;
  item.table = args[0];
  item.message = args.back();
  json_line(item);
  for (const std::string& arg : args) check_json_string(json_string(arg));
  return 0;
}
