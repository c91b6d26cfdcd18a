// After a run: the library projects now standing on organized folders are rescanned, so their
// takes and folder facts match the new folders. Problems are only logged.
#pragma once

#include "capture/app_state.hpp"
#include "organize/organize_executor.hpp"

namespace tavrin::organize_execute {

// Rescans every unarchived project whose folder is one of the report's organized folders; returns
// the report unchanged. Folders are walked without the storage lock.
const RunReport& after_organize(Guarded<StorageState>& storage, const RunReport& report);

}  // namespace tavrin::organize_execute
