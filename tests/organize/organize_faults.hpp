// Faults for the organizer's system calls, in the test program only (organize_faults.cpp holds
// the forwarders in place of the program's plain ones, and they reach the shipped calls): fail the
// n-th write, flush or rename with an error, run something before a rename, a removal or halfway
// through a copy, or end the process by SIGKILL at the k-th journal line, file step or copy.
// Counts start at 1 from the last reset(). The forwarders also follow what a power cut would
// still lose: bytes written and names changed since their last flush.
#pragma once

#include <functional>
#include <string>

namespace tavrin::test::organize_faults {

enum class Call { Write, Fsync, Rename };

void reset();
// The n-th call of that kind from now fails with `error` (errno) without doing anything.
void fail_call(Call call, int nth, int error);
// The n-th call of that kind from now and every later one fail with `error`.
void fail_calls_from(Call call, int nth, int error);
// The n-th write from now writes half of its bytes, then fails with `error`.
void tear_write(int nth, int error);
// Every rename from now, except a finished copy taking its name, fails as between two volumes.
void fail_moves_between_volumes();
// Runs `action(from, to)` just before the n-th rename.
void before_rename(int nth, std::function<void(const std::string& from, const std::string& to)> action);
// Runs `action` when the k-th copy has written about half of its first chunk.
void halfway_through_copy(int k, std::function<void()> action);

// Runs `action(path)` just before every removal of an original whose copy was made.
void before_removing_original(std::function<void(const std::string& path)> action);
// False while bytes written to the file, or a name changed in its folder, have not been flushed.
bool durable(const std::string& path);

// How many journal lines, file steps and copies were reached, and flushes made, since the last reset().
struct Reached {
  int journal_lines = 0, file_steps = 0, copies = 0, flushes = 0;
};
Reached reached_so_far();

void kill_after_journal_line(int k);
void kill_after_file_step(int k);
void kill_halfway_through_copy(int k);

}  // namespace tavrin::test::organize_faults
