#pragma once
// Champion-select capture: which floor (cell number plus one) chose each
// champion on the user's side, and which game that champion select was for.
#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

// Champion -> floor from a "/lol-champ-select/v1/session" answer, with the
// session's `gameId` (0 when it has no integer one) and whether every cell of
// `myTeam` had chosen. Cells that have not chosen yet are left out, so the map
// may be empty. Fails with "无法获取选英雄数据" when the answer has no array `myTeam`.
Result<ChampFloorCapture> read_champ_floors(const boost::json::value& session);

// The command: replaces `champ_floors` whole when the capture found at least one
// chosen champion; otherwise the stored floors stay.
Result<void> capture_champ_select(AppState& state);

}  // namespace tallyfox_lib::lcu
