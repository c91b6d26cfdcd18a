/*
 * Deletes a release's row and then the files that belonged to it. The order matters: the share
 * link is checked first, the file paths are collected while the rows naming them still exist, the
 * row is deleted in a transaction, and files are removed only after the commit. A failure at any
 * earlier step therefore returns with the files still on disk.
 */
#include "releases/release_deletion.hpp"

#include <vector>

#include "releases/organizer_assets.hpp"
#include "releases/organizer_rows.hpp"
#include "releases/owned_audio.hpp"
#include "releases/share_links.hpp"
#include "store/storage_state.hpp"

namespace tavrin::releases {
namespace {

// Reads the first column of each row as text. Both callers filter out NULL in their SQL, so each
// row has a value to read; the steps supply the wording for errors.
std::expected<std::vector<std::string>, std::string> texts(sqlite::Connection& connection, std::string_view sql,
                                                           const std::string& project_id, const ReadSteps& steps) {
  return read_rows<std::string>(connection, sql, &project_id, steps,
                                [](const sqlite::Statement& s) { return s.text(0); });
}

}  // namespace

std::expected<void, std::string> delete_project(sqlite::Connection& connection, const std::string& project_id,
                                                const std::filesystem::path& assets_dir) {
  // Forgetting a live link would leave the music playable by anyone who has it, while the
  // producer believes it gone: the link is turned off first (the Organizer does that as it deletes).
  auto link = get_share_link(connection, project_id);
  // Two separate refusals: a lookup that failed leaves the link's state unknown and stops the
  // deletion just as a link that was found does.
  if (!link) return std::unexpected(link.error());
  if (*link) return std::unexpected(std::string(SHARED_RELEASE_TEXT));

  std::optional<std::string> cover;
  {
    auto statement = connection.prepare("SELECT cover_path FROM organizer_projects WHERE id = ?1");
    if (!statement) return failed("read project cover", statement.error());
    auto row = statement->bind(1, project_id).step();
    if (!row) return failed("read project cover", row.error());
    // No matching row is not an error here; the cover simply stays empty and no cover file is
    // removed later.
    if (*row) cover = statement->opt_text(0);
  }
  auto waveforms =
      texts(connection,
            "SELECT b.waveform_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
            "WHERE t.project_id = ?1 AND b.waveform_path IS NOT NULL",
            project_id, {"prepare waveform cleanup query", "read waveform paths", "collect waveform paths"});
  if (!waveforms) return std::unexpected(waveforms.error());
  // Only audio marked as owned is collected. A mix that merely points at a file elsewhere has
  // owns_audio_file other than 1, and that file is left alone.
  auto owned_audio =
      texts(connection,
            "SELECT b.source_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = "
            "b.track_id WHERE t.project_id = ?1 AND b.owns_audio_file = 1 AND b.source_path IS NOT NULL",
            project_id, {"prepare owned-audio cleanup query", "read owned audio paths", "collect owned audio paths"});
  if (!owned_audio) return std::unexpected(owned_audio.error());

  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return failed("start organizer delete transaction", transaction.error());
  {
    // The inner block ends the statement's life before the commit below.
    auto statement = connection.prepare("DELETE FROM organizer_projects WHERE id = ?1");
    if (!statement) return failed("delete organizer project", statement.error());
    if (auto done = statement->bind(1, project_id).run(); !done)
      return failed("delete organizer project", done.error());
  }
  if (auto done = transaction->commit(); !done) return failed("commit organizer delete", done.error());

  // No outcome of these removals is looked at: once the commit has succeeded the release is gone,
  // and the function reports success. Waveforms and covers are stored as names under their own
  // subfolders, while owned audio is handed over as its stored path together with the assets
  // folder.
  for (const auto& name : *waveforms) remove_asset(assets_dir / WAVEFORMS_DIR, name);
  if (cover) remove_asset(assets_dir / COVERS_DIR, *cover);
  for (const auto& path : *owned_audio) remove_owned_audio(assets_dir, path);
  return {};
}

// Both the connection and the assets folder are obtained before anything is deleted, and their
// errors pass on unchanged.
std::expected<void, std::string> delete_organizer_project(const StorageState& storage, const std::string& project_id) {
  auto connection = storage.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto assets_dir = storage.organizer_assets_dir();
  if (!assets_dir) return std::unexpected(assets_dir.error());
  return delete_project(*connection, project_id, *assets_dir);
}

}  // namespace tavrin::releases
