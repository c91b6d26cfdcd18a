// The Log's filtered lines and the "Supporting record" pages of a scope, told take by take from its
// takes' parts (`scope_parts`): only the takes a request can touch are read and built, each alone and
// let go once told, so no answer holds a whole history's records. Exactly what one report of the
// scope gives (`lines_json`, `items_json`), or none where the takes' reports decide something
// together (the caller then builds the scope's report whole).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/derived_work.hpp"
#include "projection/give_way.hpp"
#include "read_models/report/report_view.hpp"

namespace tavrin::storage {

std::expected<std::optional<std::string>, std::string> parted_lines(Guarded<StorageState>& storage,
                                                                    const std::vector<std::string>& take_ids,
                                                                    double now, const report::ViewFilter& filter,
                                                                    DerivedWork* derived, const GiveWay& way = {});

std::expected<std::optional<std::string>, std::string> parted_items(Guarded<StorageState>& storage,
                                                                    const std::vector<std::string>& take_ids,
                                                                    double now, const report::ItemSelection& selection,
                                                                    const report::ItemPage& page, DerivedWork* derived,
                                                                    const GiveWay& way = {});

}  // namespace tavrin::storage
