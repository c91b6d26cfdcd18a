// The Report's first views made last, kept beside the reports they were made from.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "read_models/report/report_view.hpp"
#include "read_models/report_views.hpp"

namespace tavrin::storage {

// Views made last, with the report they were made from: a kept report whose takes are all closed
// gives the same view at any `now`, and a year's view takes a second to make again.
class KeptViews {
 public:
  struct View {
    std::string text;
    bool made = false;  // made now, not handed out again
  };

  View view(const std::shared_ptr<const report::Report>& report, double now) {
    const bool timed = report::depends_on_now(*report);
    {
      std::lock_guard lock(lock_);
      for (const auto& kept : kept_)
        if (kept.report.lock() == report && (!timed || kept.now == now)) return {kept.text, false};
    }
    std::string text = report::view_json(*report, now);
    std::lock_guard lock(lock_);
    kept_.insert(kept_.begin(), Kept{report, now, text});
    if (kept_.size() > ReportViews::KEPT_SCOPES) kept_.pop_back();
    return {std::move(text), true};
  }

 private:
  struct Kept {
    std::weak_ptr<const report::Report> report;  // never keeps a dropped report alive
    double now = 0;
    std::string text;
  };
  std::mutex lock_;
  std::vector<Kept> kept_;  // most recent first
};

}  // namespace tavrin::storage
