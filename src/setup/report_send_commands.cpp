/*
 * Turns the JSON arguments of a report command into a ProblemReport and hands that to
 * send_problem_report. Parsing works from the outside in: parse_send_args calls parse_summary,
 * which calls parse_field for each entry, and the first bad value ends the whole parse, so nothing
 * is sent from half-read arguments. The inbox is fetched at call time in both commands, so a
 * replaced inbox counts from the next call without registering again.
 */
#include "setup/report_send_commands.hpp"

#include "commands/args.hpp"

namespace tavrin::report_send {
namespace {

constexpr std::string_view COMMAND = "send_problem_report";

using commands::json;
using Failure = commands::CommandFailure;

// Binds the command name for the failure text. Nested maps go through here too, so a refusal is
// given the inner key, such as `name`, and not the path that leads to it.
template <class T>
std::expected<T, Failure> required(const json& object, std::string_view key) {
  return commands::arg<T>(object, COMMAND, key);
}

std::expected<SummaryField, Failure> parse_field(const json& item) {
  if (!item.is_object()) return std::unexpected(Failure{"invalid args `summary` for command `send_problem_report`: a field is not a map"});
  auto name = required<std::string>(item, "name");
  if (!name) return std::unexpected(name.error());
  auto value = required<std::string>(item, "value");
  if (!value) return std::unexpected(value.error());
  bool is_inline = false;
  // A field may leave out "inline" and then counts as false. One that is present must pass the
  // type check, so a wrong type refuses the whole report instead of being read as false.
  if (auto found = item.find("inline"); found != item.end()) {
    auto flag = required<bool>(item, "inline");
    if (!flag) return std::unexpected(flag.error());
    is_inline = *flag;
  }
  return SummaryField{std::move(*name), std::move(*value), is_inline};
}

std::expected<ReportSummary, Failure> parse_summary(const json& args) {
  auto object = required<json>(args, "summary");
  if (!object) return std::unexpected(object.error());
  if (!object->is_object()) return std::unexpected(Failure{"invalid args `summary` for command `send_problem_report`: expected a map"});
  ReportSummary summary;
  // Each key is paired with the address of the member it fills. The keys are tried in this order,
  // so when both "author" and "timestamp" are missing the failure is about "author".
  for (auto [key, target] : {std::pair{"author", &summary.author}, std::pair{"title", &summary.title},
                             std::pair{"description", &summary.description}, std::pair{"timestamp", &summary.timestamp}}) {
    auto text = required<std::string>(*object, key);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  auto fields = required<std::vector<json>>(*object, "fields");
  if (!fields) return std::unexpected(fields.error());
  for (const auto& item : *fields) {
    auto field = parse_field(item);
    if (!field) return std::unexpected(field.error());
    summary.fields.push_back(std::move(*field));
  }
  return summary;
}

}  // namespace

std::expected<ProblemReport, Failure> parse_send_args(const json& args) {
  ProblemReport report;
  auto summary = parse_summary(args);
  if (!summary) return std::unexpected(summary.error());
  report.summary = std::move(*summary);
  auto text = required<std::string>(args, "report");
  if (!text) return std::unexpected(text.error());
  report.report = std::move(*text);
  auto file_name = required<std::string>(args, "fileName");
  if (!file_name) return std::unexpected(file_name.error());
  report.file_name = std::move(*file_name);
  auto include = commands::optional_arg<bool>(args, COMMAND, "includeScreenshot");
  if (!include) return std::unexpected(include.error());
  report.include_screenshot = include->value_or(false);
  auto capture = commands::optional_arg<json>(args, COMMAND, "capture");
  if (!capture) return std::unexpected(capture.error());
  // There are two layers here: the outer one says whether reading worked, the inner one whether
  // the key was given. An absent key and a JSON null both mean no capture, while an empty map is
  // refused because it lacks "file_name".
  if (*capture && !(*capture)->is_null()) {
    if (!(*capture)->is_object())
      return std::unexpected(Failure{"invalid args `capture` for command `send_problem_report`: expected a map"});
    // This inner key has an underscore, unlike the top-level "fileName"; callers must send each as
    // it is spelled here.
    auto name = required<std::string>(**capture, "file_name");
    if (!name) return std::unexpected(name.error());
    auto lines = required<std::string>(**capture, "text");
    if (!lines) return std::unexpected(lines.error());
    report.capture = CaptureAttachment{std::move(*name), std::move(*lines)};
  }
  return report;
}

void register_report_send_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("report_sending_available", [](const json&, commands::CommandEnv&) -> commands::CommandResult {
    return commands::CommandReply{sending_available(current_inbox().url) ? "true" : "false"};
  });
  dispatcher.add("send_problem_report", [](const json& args, commands::CommandEnv&) -> commands::CommandResult {
    auto report = parse_send_args(args);
    if (!report) return std::unexpected(report.error());
    if (auto sent = send_problem_report(current_inbox(), *report); !sent) return commands::fail(sent.error());
    return commands::CommandReply{};
  });
}

}  // namespace tavrin::report_send
