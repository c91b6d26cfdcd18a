/*
 * Reads, upserts and deletes `share_links` rows by `project_id`, and looks up a release in
 * `organizer_projects`. The functions prepare a statement on the caller's connection, bind and
 * step it, and turn a failure at either stage into text through `failed`. They share no state and
 * open no transaction, so a caller that pairs `release_exists` with `save_share_link` has to keep
 * the two steps together itself.
 */
#include "releases/share_links.hpp"

namespace tavrin::releases {
namespace {

// The bare `std::unexpected` converts to whichever `std::expected` the caller returns, so one
// helper serves the link, bool and void results.
std::unexpected<std::string> failed(std::string_view what, const std::string& error) {
  return std::unexpected(std::string(what) + ": " + error);
}

}  // namespace

std::expected<std::optional<ShareLink>, std::string> get_share_link(sqlite::Connection& connection,
                                                                    const std::string& project_id) {
  constexpr std::string_view TEXT = "Failed to read the share link";
  auto statement = connection.prepare(
      "SELECT project_id, share_id, url, version, published_at_ms, fingerprint FROM share_links WHERE project_id = ?1");
  if (!statement) return failed(TEXT, statement.error());
  auto row = statement->bind(1, project_id).step();
  if (!row) return failed(TEXT, row.error());
  // A step that works but finds no row is a success holding an empty optional, distinct from the
  // error above.
  if (!*row) return std::optional<ShareLink>{};
  // Columns count from 0 in SELECT order, while bound parameters count from 1; reordering the
  // SELECT list means changing these indexes too.
  return ShareLink{statement->text(0),      statement->text(1),      statement->text(2),
                   statement->opt_int64(3), statement->opt_int64(4), statement->opt_text(5)};
}

std::expected<void, std::string> save_share_link(sqlite::Connection& connection, const ShareLink& link) {
  constexpr std::string_view TEXT = "Failed to save the share link";
  // `excluded` is the row the INSERT tried to add, so a conflict overwrites the five other columns
  // in place. SQLite accepts this clause only if `project_id` is a primary key or has a unique
  // index.
  auto statement = connection.prepare(
      "INSERT INTO share_links (project_id, share_id, url, version, published_at_ms, fingerprint) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(project_id) DO UPDATE SET share_id = excluded.share_id, "
      "url = excluded.url, version = excluded.version, published_at_ms = excluded.published_at_ms, "
      "fingerprint = excluded.fingerprint");
  if (!statement) return failed(TEXT, statement.error());
  statement->bind(1, link.project_id).bind(2, link.share_id).bind(3, link.url).bind(4, link.version);
  statement->bind(5, link.published_at_ms).bind(6, link.fingerprint);
  if (auto done = statement->run(); !done) return failed(TEXT, done.error());
  return {};
}

std::expected<void, std::string> delete_share_link(sqlite::Connection& connection, const std::string& project_id) {
  constexpr std::string_view TEXT = "Failed to forget the share link";
  auto statement = connection.prepare("DELETE FROM share_links WHERE project_id = ?1");
  if (!statement) return failed(TEXT, statement.error());
  // Deleting an id that has no link matches no rows, which SQLite does not treat as an error.
  if (auto done = statement->bind(1, project_id).run(); !done) return failed(TEXT, done.error());
  return {};
}

std::expected<bool, std::string> release_exists(sqlite::Connection& connection, const std::string& project_id) {
  constexpr std::string_view TEXT = "Failed to read the release";
  auto statement = connection.prepare("SELECT 1 FROM organizer_projects WHERE id = ?1");
  if (!statement) return failed(TEXT, statement.error());
  auto row = statement->bind(1, project_id).step();
  if (!row) return failed(TEXT, row.error());
  // The answer is whether a row came back; the selected 1 is not read.
  return *row;
}

}  // namespace tavrin::releases
