// A long Report's largest lists made ready while its takes are read. Built after the reads, the
// year's activities and evidence items (hundreds of MiB) first touched a page at a time took a
// third of the build; beside the reads, a core they leave free does it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "read_models/report/report.hpp"

namespace tavrin::storage {

class BuildRoom {
 public:
  // Below this many activities the build makes its own lists: they are quick to make.
  static constexpr std::size_t LEAST = 100'000;
  // Activities made ready between two looks at whether the reads are done (~3 MiB of both lists).
  static constexpr std::size_t STEP = 16'384;

  // `most`: the most activities the takes can make (their events but heartbeats, and a few
  // moments); none made ready below LEAST. Only what `add` has counted is touched, so a low count
  // of activities costs no memory for the rest. `makers`: the threads that touch it (at least one).
  explicit BuildRoom(std::size_t most, std::size_t makers = 1);
  ~BuildRoom();
  BuildRoom(const BuildRoom&) = delete;
  BuildRoom& operator=(const BuildRoom&) = delete;

  // A take read: room for its activities (`most_activities` of its records) is made ready.
  void add(const report::CaptureRecord& take);
  void add(std::size_t activities);
  // Once every take is read: the lists, their room made ready as far as the makers got (they stop
  // at once; the build makes the rest ready on threads of its own).
  report::ReadyLists take();

 private:
  void make_ready();
  void end_reads();

  std::mutex lock_;
  std::condition_variable counted_;
  std::size_t known_ = 0;
  bool reads_done_ = false;
  report::ReadyLists lists_;
  std::size_t handed_ = 0;
  std::vector<std::jthread> makers_;
};

}  // namespace tavrin::storage
