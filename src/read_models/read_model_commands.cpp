#include "read_models/read_model_commands.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "capture/library_access.hpp"
#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "projection/give_way.hpp"
#include "read_models/change_counts.hpp"
#include "read_models/changelog_rows.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/observed_saves.hpp"
#include "read_models/report/changelog_json.hpp"
#include "read_models/report/report_view.hpp"
#include "read_models/report_memory.hpp"
#include "read_models/report_take.hpp"
#include "read_models/report/derivation.hpp"
#include "read_models/report_parted_reads.hpp"
#include "read_models/report_view_parts.hpp"
#include "read_models/kept_views.hpp"
#include "read_models/saved_views.hpp"
#include "read_models/report_views.hpp"
#include "read_models/take_page.hpp"
#include "read_models/version_bundle.hpp"

namespace tavrin::commands {
namespace {

// Runs one storage call on the read path, held until the reply text is built; a failure is
// coded once (an already coded text passes unchanged).
template <class Call>
CommandResult reading(CommandEnv& env, std::string_view code, std::string_view action, Call call) {
  auto result = read_library(*env.app.storage, call);
  if (!result) return fail(ctx(result.error(), code, action));
  return CommandReply{std::move(*result)};
}

// The same for a call that writes derived data only: the derived file has a writer of its own,
// so it takes no storage lock (holding it while waiting for the derived file's writer would make
// the capture writer wait for that one too).
template <class Call>
CommandResult writing_derived(CommandEnv& env, std::string_view code, std::string_view action, Call call) {
  auto result = call(library_settings(*env.app.storage));
  if (!result) return fail(ctx(result.error(), code, action));
  return CommandReply{std::move(*result)};
}

// Wraps a storage result into its JSON text.
template <class T>
std::expected<std::string, std::string> as_text(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    using schema_projection::to_json_text;
    using storage::to_json_text;
    return to_json_text(*result);
  }
}

CommandResult list_creative_moments(const json& args, CommandEnv& env) {
  auto id = arg<std::string>(args, "list_creative_moments", "sessionId");
  if (!id) return std::unexpected(id.error());
  return reading(env, "MOMENTS_LIST", "Reading moments",
                 [&](const StorageState& s) { return as_text(storage::list_creative_moments(s, *id)); });
}

CommandResult get_timeline_clip_events(const json& args, CommandEnv& env) {
  auto id = arg<std::string>(args, "get_timeline_clip_events", "sessionId");
  if (!id) return std::unexpected(id.error());
  return reading(env, "CLIP_EVENTS_READ", "Reading clip changes",
                 [&](const StorageState& s) { return as_text(storage::get_timeline_clip_events(s, *id)); });
}

CommandResult get_observed_saves(const json& args, CommandEnv& env) {
  auto ids = arg<std::vector<std::string>>(args, "get_observed_saves", "sessionIds");
  if (!ids) return std::unexpected(ids.error());
  return reading(env, "SAVES_READ", "Reading saves",
                 [&](const StorageState& s) { return as_text(storage::get_observed_saves(s, *ids)); });
}

CommandResult get_capture_script_versions(const json& args, CommandEnv& env) {
  auto ids = arg<std::vector<std::string>>(args, "get_capture_script_versions", "sessionIds");
  if (!ids) return std::unexpected(ids.error());
  return reading(env, "SCRIPT_VERSIONS_READ", "Reading script versions",
                 [&](const StorageState& s) { return as_text(storage::get_capture_script_versions(s, *ids)); });
}

CommandResult get_session_change_counts(const json&, CommandEnv& env) {
  return reading(env, "EDIT_COUNTS_READ", "Reading edit counts",
                 [&](const StorageState& s) { return as_text(storage::get_session_change_counts(s)); });
}

CommandResult save_session_change_counts(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "save_session_change_counts";
  auto raw = arg<json>(args, name, "counts");
  if (!raw) return std::unexpected(raw.error());
  if (!raw->is_array()) return std::unexpected(detail::invalid(name, "counts", detail::wrong(*raw, "a sequence").error()));
  std::vector<storage::SessionChangeCount> counts;
  counts.reserve(raw->size());
  for (const auto& item : *raw) {
    auto count = storage::session_change_count_from_json(item);
    if (!count) return std::unexpected(detail::invalid(name, "counts", count.error()));
    counts.push_back(std::move(*count));
  }
  return writing_derived(env, "EDIT_COUNTS_SAVE", "Saving edit counts",
                 [&](const StorageState& s) { return as_text(storage::save_session_change_counts(s, counts)); });
}

CommandResult load_version_bundle(const json& args, CommandEnv& env) {
  auto ids = arg<std::vector<std::string>>(args, "load_version_bundle", "sessionIds");
  if (!ids) return std::unexpected(ids.error());
  auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
  auto text = storage::load_version_bundle_text(*env.app.storage, *ids, way);
  if (!text) return fail(ctx(text.error(), "VERSION_READ", "Reading the version"));
  return CommandReply{std::move(*text)};
}

// Texts of recent whole takes the Report read (up to 256 MiB in all) until the take's figures change.
storage::ReportTakeCache& report_take_cache() {
  static storage::ReportTakeCache cache(256u << 20);
  return cache;
}

// The Report's built reports for the page's views, kept per scope while its takes stay the same
// (records of recent takes up to 256 MiB beside those the two kept reports hold).
storage::ReportViews& report_views() {
  static storage::ReportViews views(256u << 20);
  return views;
}

// How long the Report's memory is kept after its last read when the screen never says it closed
// (a page gone without a word): longer than a producer reads one view before asking for more of it.
constexpr std::chrono::minutes REPORT_IDLE{2};

// Both caches above given back when the screen closes or after the idle time. Made after them, so
// it stops before they go at exit.
storage::ReportMemory& report_memory() {
  static storage::ReportMemory memory(
      [views = &report_views(), cache = &report_take_cache()] {
        views->let_go();
        cache->clear();
      },
      REPORT_IDLE);
  return memory;
}

// The Report's records of one take, or of what a growing take stored after a cursor.
CommandResult load_report_take(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_report_take";
  auto id = arg<std::string>(args, name, "sessionId");
  if (!id) return std::unexpected(id.error());
  auto types = arg<std::vector<std::string>>(args, name, "payloadTypes");
  if (!types) return std::unexpected(types.error());
  auto after_ms = optional_arg<int64_t>(args, name, "afterTimestampMs");
  if (!after_ms) return std::unexpected(after_ms.error());
  auto after_id = optional_arg<int64_t>(args, name, "afterEventId");
  if (!after_id) return std::unexpected(after_id.error());
  // Half a cursor would read the whole take where the page expects only what it lacks.
  if (after_ms->has_value() != after_id->has_value())
    return std::unexpected(detail::invalid(name, after_ms->has_value() ? "afterEventId" : "afterTimestampMs",
                                           "a cursor needs both afterTimestampMs and afterEventId"));
  std::optional<storage::TakeCursor> after;
  if (*after_ms) after = storage::TakeCursor{**after_ms, **after_id};
  const storage::ReportMemory::Use use(report_memory());
  auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
  auto text = storage::load_report_take_text(*env.app.storage, *id, *types, report_take_cache(), way, after);
  if (!text) return fail(ctx(text.error(), "REPORT_READ", "Reading the take for its report"));
  return CommandReply{std::move(*text)};
}

// The event that tells the Report screen how many of its takes are read.
constexpr std::string_view REPORT_PROGRESS = "report-progress";

// Tells the page how many of the scope's takes are read (a year is hundreds of takes read from
// disk), about fifty times at most.
std::function<void(std::size_t, std::size_t)> read_progress(CommandEnv& env, std::size_t takes) {
  return [&env, step = std::max<std::size_t>(1, takes / 50)](std::size_t done, std::size_t takes) {
    if ((done % step == 0 || done == takes) && env.events.has_listener(REPORT_PROGRESS))
      env.events.emit(REPORT_PROGRESS, fmt::format(R"({{"read":{},"takes":{}}})", done, takes));
  };
}

// What every view command starts from: its takes' report, built or kept, and the time open takes
// end at.
struct ViewScope {
  std::shared_ptr<const report::Report> report;
  double now = 0;
};

std::expected<ViewScope, CommandFailure> view_scope(const json& args, CommandEnv& env, std::string_view name) {
  auto ids = arg<std::vector<std::string>>(args, name, "sessionIds");
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::unexpected(detail::invalid(name, "sessionIds", "at least one take is needed"));
  auto now = arg<double>(args, name, "now");
  if (!now) return std::unexpected(now.error());
  auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
  auto read = read_progress(env, ids->size());
  auto built = report_views().report(*env.app.storage, *ids, way, read);
  if (!built) return std::unexpected(CommandFailure{ctx(built.error(), "REPORT_READ", "Reading the takes for their report")});
  return ViewScope{std::move(*built), *now};
}

// The Log's filter; `required` as the lines take it, else each part may be left out.
std::expected<report::ViewFilter, CommandFailure> view_filter(const json& args, std::string_view name, bool required) {
  report::ViewFilter filter;
  for (auto [key, into] : {std::pair{"query", &filter.query}, {"track", &filter.track}, {"work", &filter.work}}) {
    if (required) {
      auto value = arg<std::string>(args, name, key);
      if (!value) return std::unexpected(value.error());
      *into = std::move(*value);
    } else {
      auto value = optional_arg<std::string>(args, name, key);
      if (!value) return std::unexpected(value.error());
      *into = value->value_or("");
    }
  }
  return filter;
}

// Whether a scope's request is answered take by take from its parts: while no report of it is kept
// (one kept answers at once) and the request is well formed (a malformed one fails as the build's).
bool answered_by_parts(const json& args, CommandEnv& env, std::string_view name) {
  auto ids = arg<std::vector<std::string>>(args, name, "sessionIds");
  return ids && !ids->empty() && arg<double>(args, name, "now") && !report_views().keeps(*env.app.storage, *ids);
}

// The Report's first view (the Log's periods and filter choices, the Overview's counts, coverage):
// kept in memory beside its report, and on disk for the next start while its takes stay the same.
CommandResult load_report_view(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_report_view";
  const storage::ReportMemory::Use use(report_memory());
  static storage::KeptViews kept;
  static const storage::SavedViews saved{fmt::format("derivation {}", report::DERIVATION)};
  if (answered_by_parts(args, env, name)) {
    const auto ids = args.at("sessionIds").get<std::vector<std::string>>();
    auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
    // A program just started keeps no report: the view saved at the last build of these takes, if
    // they are still as it was made from, spares reading and building every record.
    if (auto view = saved.find(*env.app.storage, ids, way)) return CommandReply{std::move(*view)};
    // Else composed from every take's part (the stale ones made here, each alone), where that is
    // exactly the view a build would give; a look that fails leaves it to the build, which reads and
    // says what failed.
    auto composed = storage::composed_report_view(*env.app.storage, ids, args.at("now").get<double>(),
                                                  env.app.derived.get(), way, read_progress(env, ids.size()));
    if (composed && *composed) {
      if ((*composed)->made > 0 && (*composed)->built_from)
        saved.save(*env.app.storage, ids, *(*composed)->built_from, (*composed)->text);
      return CommandReply{std::move((*composed)->text)};
    }
  }
  auto scope = view_scope(args, env, name);
  if (!scope) return std::unexpected(scope.error());
  auto view = kept.view(scope->report, scope->now);
  if (view.made && !report::depends_on_now(*scope->report)) {
    auto ids = arg<std::vector<std::string>>(args, name, "sessionIds");
    if (auto built_from = report_views().built_from(scope->report); built_from && ids)
      saved.save(*env.app.storage, *ids, *built_from, view.text);
  }
  return CommandReply{std::move(view.text)};
}

// The worked periods the Log's filter keeps: told take by take from the takes' parts where the
// scope's takes decide nothing together, else from the scope's report.
CommandResult load_report_lines(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_report_lines";
  const storage::ReportMemory::Use use(report_memory());
  auto filter = view_filter(args, name, true);
  if (!filter) return std::unexpected(filter.error());
  if (answered_by_parts(args, env, name)) {
    auto lines = storage::parted_lines(*env.app.storage, args.at("sessionIds").get<std::vector<std::string>>(),
                                       args.at("now").get<double>(), *filter, env.app.derived.get(),
                                       storage::give_way_to_capture(env.app.metrics, env.app.derived));
    if (lines && *lines) return CommandReply{std::move(**lines)};
  }
  auto scope = view_scope(args, env, name);
  if (!scope) return std::unexpected(scope.error());
  return CommandReply{report::lines_json(*scope->report, scope->now, *filter)};
}

// The most items one reply holds: a page of the "Supporting record" is tens of them, and a long
// take's period is a couple of hundred thousand (near 100 MiB of reply whole).
constexpr uint64_t REPORT_ITEMS_MAX_LIMIT = 1'000;

// A page of the evidence items behind one period or one work type, within the filter: read from the
// takes it spans where the scope's takes decide nothing together, else from the scope's report.
CommandResult load_report_items(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_report_items";
  auto offset = arg<uint64_t>(args, name, "offset");
  if (!offset) return std::unexpected(offset.error());
  auto limit = arg<uint64_t>(args, name, "limit");
  if (!limit) return std::unexpected(limit.error());
  if (*limit < 1 || *limit > REPORT_ITEMS_MAX_LIMIT)
    return std::unexpected(detail::invalid(name, "limit", fmt::format("give 1 to {} items a page", REPORT_ITEMS_MAX_LIMIT)));
  auto period = optional_arg<uint64_t>(args, name, "period");
  if (!period) return std::unexpected(period.error());
  auto type = optional_arg<std::string>(args, name, "type");
  if (!type) return std::unexpected(type.error());
  if (period->has_value() == type->has_value())
    return std::unexpected(detail::invalid(name, "period", "give exactly one of period and type"));
  auto filter = view_filter(args, name, false);
  if (!filter) return std::unexpected(filter.error());
  const storage::ReportMemory::Use use(report_memory());
  report::ItemSelection selection{.filter = std::move(*filter)};
  if (*period) selection.period = static_cast<std::size_t>(**period);
  else selection.type = std::move(**type);
  const report::ItemPage page{.offset = static_cast<std::size_t>(*offset), .limit = static_cast<std::size_t>(*limit)};
  if (answered_by_parts(args, env, name)) {
    auto items = storage::parted_items(*env.app.storage, args.at("sessionIds").get<std::vector<std::string>>(),
                                       args.at("now").get<double>(), selection, page, env.app.derived.get(),
                                       storage::give_way_to_capture(env.app.metrics, env.app.derived));
    if (items && *items) return CommandReply{std::move(**items)};
  }
  auto scope = view_scope(args, env, name);
  if (!scope) return std::unexpected(scope.error());
  return CommandReply{report::items_json(*scope->report, scope->now, selection, page)};
}

// The Report screen closed: what was built for it is given back once no read of it runs.
CommandResult close_report(const json&, CommandEnv&) {
  report_memory().closed();
  return CommandReply{std::string("null")};
}

// One sitting of the Changelog reader (its takes as the page groups them) built as the Report builds
// a scope, and kept with the Report's for the cards' evidence asked next.
std::expected<std::shared_ptr<const report::Report>, CommandFailure> sitting_report(const json& args, CommandEnv& env,
                                                                                  std::string_view name) {
  auto ids = arg<std::vector<std::string>>(args, name, "sessionIds");
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::unexpected(detail::invalid(name, "sessionIds", "at least one take is needed"));
  auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
  auto built = report_views().report(*env.app.storage, *ids, way);
  if (!built) return std::unexpected(CommandFailure{ctx(built.error(), "VERSION_READ", "Reading the version")});
  return std::move(*built);
}

// A closed take's answer from the rows the worker keeps (`stored`), when they are current; else
// `built` from the sitting's report, whose build also reads and says what failed when the look did.
template <class Stored, class Built>
CommandResult changelog_answer(const json& args, CommandEnv& env, std::string_view name, Stored stored, Built built) {
  if (auto ids = arg<std::vector<std::string>>(args, name, "sessionIds"); ids && !ids->empty())
    if (auto answer = stored(*env.app.storage, *ids); answer && *answer) return CommandReply{std::move(**answer)};
  const storage::ReportMemory::Use use(report_memory());
  auto report = sitting_report(args, env, name);
  if (!report) return std::unexpected(report.error());
  return CommandReply{built(**report)};
}

// The most decisions one page of a sitting holds: the reader asks for a screenful and, for a search
// or a grouped reading, for the rest in pages of this size.
constexpr uint64_t CHANGELOG_PAGE_MAX_LIMIT = 5'000;

// A sitting's decisions, worded by the page: what the reader shows, not the records behind it; a page
// of them when `limit` is given (`offset` counted from the start, or from the end with `fromEnd`).
CommandResult load_changelog_sitting(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_changelog_sitting";
  auto offset = optional_arg<uint64_t>(args, name, "offset");
  if (!offset) return std::unexpected(offset.error());
  auto limit = optional_arg<uint64_t>(args, name, "limit");
  if (!limit) return std::unexpected(limit.error());
  if (*limit && (**limit < 1 || **limit > CHANGELOG_PAGE_MAX_LIMIT))
    return std::unexpected(detail::invalid(name, "limit", fmt::format("give 1 to {} decisions a page", CHANGELOG_PAGE_MAX_LIMIT)));
  auto from_end = optional_arg<bool>(args, name, "fromEnd");
  if (!from_end) return std::unexpected(from_end.error());
  auto times = optional_arg<bool>(args, name, "times");
  if (!times) return std::unexpected(times.error());
  report::SittingPage page{.offset = static_cast<std::size_t>(offset->value_or(0)),
                           .from_end = from_end->value_or(false),
                           .times = times->value_or(false)};
  if (*limit) page.limit = static_cast<std::size_t>(**limit);
  return changelog_answer(
      args, env, name,
      [&](auto& storage, const auto& ids) { return storage::stored_changelog_sitting(storage, ids, page); },
      [&](const report::Report& report) { return report::changelog_sitting_json(report, page); });
}

// The items one decision's card lists.
CommandResult load_changelog_evidence(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_changelog_evidence";
  auto decision = arg<std::string>(args, name, "decisionId");
  if (!decision) return std::unexpected(decision.error());
  return changelog_answer(
      args, env, name,
      [&](auto& storage, const auto& ids) { return storage::stored_changelog_evidence(storage, ids, *decision); },
      [&](const report::Report& report) { return report::changelog_evidence_json(report, *decision); });
}

// The decision another screen's evidence item belongs to.
CommandResult find_changelog_evidence(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "find_changelog_evidence";
  auto evidence = arg<std::string>(args, name, "evidenceId");
  if (!evidence) return std::unexpected(evidence.error());
  return changelog_answer(
      args, env, name,
      [&](auto& storage, const auto& ids) { return storage::stored_changelog_decision_of(storage, ids, *evidence); },
      [&](const report::Report& report) { return report::changelog_decision_of_json(report, *evidence); });
}

// A page of a take for readers that fold a growing take in as it grows.
CommandResult load_take_page(const json& args, CommandEnv& env) {
  constexpr std::string_view name = "load_take_page";
  auto id = arg<std::string>(args, name, "sessionId");
  if (!id) return std::unexpected(id.error());
  auto after_ms = optional_arg<int64_t>(args, name, "afterTimestampMs");
  if (!after_ms) return std::unexpected(after_ms.error());
  auto after_id = optional_arg<int64_t>(args, name, "afterEventId");
  if (!after_id) return std::unexpected(after_id.error());
  auto limit = optional_arg<int64_t>(args, name, "limit");
  if (!limit) return std::unexpected(limit.error());
  auto types = arg<std::vector<std::string>>(args, name, "payloadTypes");
  if (!types) return std::unexpected(types.error());
  auto following = optional_arg<bool>(args, name, "followingPages");
  if (!following) return std::unexpected(following.error());
  std::optional<storage::TakeCursor> after;
  if (*after_ms && *after_id) after = storage::TakeCursor{**after_ms, **after_id};
  const int64_t events = std::clamp<int64_t>(limit->value_or(storage::TAKE_PAGE_DEFAULT_EVENTS), 1,
                                             storage::TAKE_PAGE_MAX_EVENTS);
  auto way = storage::give_way_to_capture(env.app.metrics, env.app.derived);
  auto text = storage::load_take_page(*env.app.storage, *id, after, events, *types, way,
                                      following->value_or(false));
  if (!text) return fail(ctx(text.error(), "VERSION_READ", "Reading the version"));
  return CommandReply{std::move(*text)};
}

}  // namespace

std::size_t report_memory_let_go_count() { return report_memory().times_let_go(); }

void register_read_model_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_creative_moments", list_creative_moments);
  dispatcher.add("get_timeline_clip_events", get_timeline_clip_events);
  dispatcher.add("get_observed_saves", get_observed_saves);
  dispatcher.add("get_capture_script_versions", get_capture_script_versions);
  dispatcher.add("get_session_change_counts", get_session_change_counts);
  dispatcher.add("save_session_change_counts", save_session_change_counts);
  dispatcher.add("load_version_bundle", load_version_bundle);
  dispatcher.add("load_report_take", load_report_take);
  dispatcher.add("load_take_page", load_take_page);
  dispatcher.add("load_report_view", load_report_view);
  dispatcher.add("load_report_lines", load_report_lines);
  dispatcher.add("load_report_items", load_report_items);
  dispatcher.add("close_report", close_report);
  dispatcher.add("load_changelog_sitting", load_changelog_sitting);
  dispatcher.add("load_changelog_evidence", load_changelog_evidence);
  dispatcher.add("find_changelog_evidence", find_changelog_evidence);
}

}  // namespace tavrin::commands
