// What the Report derives from a take's records, versioned: a part or view kept in the library is
// current under the version it was made by. Raise it whenever what a part holds or the rules it is
// made by change (the report's model, its view, the composition); a new build that leaves them
// alone keeps every part, wherever the library lies.
#pragma once

namespace tavrin::report {

inline constexpr int DERIVATION = 3;

}  // namespace tavrin::report
