/*
 * Reassigns a mix row from a track of one project to a track of another, purely in SQL and inside
 * one transaction. move_bounce checks both ends first, then target_track confirms or inserts the
 * destination track, and four updates follow. Their order matters: the mix changes track before
 * the final mix of either track is settled, so the later queries already see it in its new place.
 * The helpers ask and change carry every statement, the first for yes/no questions and the second
 * for writes. Any early return skips the commit.
 */
#include "releases/mix_move.hpp"

#include "core/unicode_text.hpp"

namespace tavrin::releases {
namespace {

// Binds the values to ?1, ?2 and so on in argument order and reads the first column of the first
// row. A query without a row answers false, just as 0 does, so an error is kept apart from a plain
// "no".
template <class... Values>
std::expected<bool, std::string> ask(sqlite::Connection& connection, std::string_view sql, const Values&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 0;
  (statement->bind(++index, values), ...);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  return *row && statement->int64(0) != 0;
}

// Values must be passed in the order of their ?N numbers. A number may occur several times in the
// SQL and is still bound once.
template <class... Values>
std::expected<void, std::string> change(sqlite::Connection& connection, std::string_view sql, const Values&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 0;
  (statement->bind(++index, values), ...);
  return statement->run();
}

// Runs inside the caller's transaction, so a track inserted here is saved only if the whole move
// is.
std::expected<std::string, std::string> target_track(sqlite::Connection& connection, const MoveBounceRequest& request) {
  if (request.target_track_id) {
    // The project is part of the question, so the id of a track in some other project is refused
    // like a missing one.
    auto exists = ask(connection, "SELECT EXISTS(SELECT 1 FROM organizer_tracks WHERE id = ?1 AND project_id = ?2)",
                      *request.target_track_id, request.target_project_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected("The destination track is no longer available.");
    return *request.target_track_id;
  }
  if (unicode_text::trim(request.new_track_id).empty())
    return std::unexpected("The new track identity is unavailable.");
  // The new track goes behind the last one: positions 0, 1 and 4 give 5, and a project without
  // tracks gives -1 + 1 = 0.
  auto made = change(connection,
                     "INSERT INTO organizer_tracks (id, project_id, position, title, comment) VALUES (?1, ?2, "
                     "(SELECT COALESCE(MAX(position), -1) + 1 FROM organizer_tracks WHERE project_id = ?2), ?3, '')",
                     request.new_track_id, request.target_project_id, request.new_track_title);
  if (!made) return std::unexpected(made.error());
  return request.new_track_id;
}

}  // namespace

std::expected<void, std::string> move_bounce(sqlite::Connection& connection, const MoveBounceRequest& request) {
  // Refused before the transaction begins. The steps below rely on the two tracks being different,
  // which different projects guarantee.
  if (request.source_project_id == request.target_project_id)
    return std::unexpected("Choose a different destination project.");

  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  // Both questions are asked whatever the first answer is.
  auto source_holds_mix = ask(connection,
                              "SELECT EXISTS(SELECT 1 FROM organizer_bounces b JOIN organizer_tracks t ON t.id = "
                              "b.track_id WHERE b.id = ?1 AND t.id = ?2 AND t.project_id = ?3)",
                              request.bounce_id, request.source_track_id, request.source_project_id);
  if (!source_holds_mix) return std::unexpected(source_holds_mix.error());
  auto target_exists =
      ask(connection, "SELECT EXISTS(SELECT 1 FROM organizer_projects WHERE id = ?1)", request.target_project_id);
  if (!target_exists) return std::unexpected(target_exists.error());
  if (!*source_holds_mix || !*target_exists)
    return std::unexpected("The source version or destination project is no longer available.");

  auto track = target_track(connection, request);
  if (!track) return std::unexpected(track.error());

  // The mix is appended by the same rule as a new track: behind positions 0 and 1 it gets 2, in an
  // empty track 0.
  if (auto moved = change(connection,
                          "UPDATE organizer_bounces SET track_id = ?2, position = (SELECT COALESCE(MAX(position), -1) "
                          "+ 1 FROM organizer_bounces WHERE track_id = ?2) WHERE id = ?1",
                          request.bounce_id, *track);
      !moved)
    return moved;
  // Touches the source track only if the moved mix was its final one. The mix has already left, so
  // the subquery cannot pick it again: with A, B and C in order and B moved, A becomes final. A
  // track left without mixes gets NULL.
  if (auto repaired = change(connection,
                             "UPDATE organizer_tracks SET final_bounce_id = (SELECT id FROM organizer_bounces WHERE "
                             "track_id = ?1 ORDER BY position LIMIT 1) WHERE id = ?1 AND final_bounce_id = ?2",
                             request.source_track_id, request.bounce_id);
      !repaired)
    return repaired;
  // An existing choice in the destination stays. A track made by target_track has NULL here,
  // because its INSERT leaves the column out, so the moved mix becomes its final one.
  if (auto given = change(connection,
                          "UPDATE organizer_tracks SET final_bounce_id = ?2 WHERE id = ?1 AND final_bounce_id IS NULL",
                          *track, request.bounce_id);
      !given)
    return given;
  // The time rises for both projects even if the request's clock is behind: a stored 1000 with a
  // request of 900 becomes 1001, with a request of 5000 it becomes 5000.
  if (auto raised = change(connection,
                           "UPDATE organizer_projects SET updated_at_ms = MAX(updated_at_ms + 1, ?3) WHERE id IN (?1, "
                           "?2)",
                           request.source_project_id, request.target_project_id, request.updated_at_ms);
      !raised)
    return raised;

  if (auto committed = transaction->commit(); !committed)
    return std::unexpected("Move was not saved: " + committed.error());
  return {};
}

}  // namespace tavrin::releases
