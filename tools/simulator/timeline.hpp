#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyfox_sim {

// One step of the game-flow timeline. Champion select has one step per session state: none
// chosen yet, then one more change applied per step.
struct Step {
  std::string phase;
  int picks = 0;          // champion-select changes applied (ChampSelect only)
  double seconds = 0;     // how long the step lasts at speed 1
};

// "None" → "Lobby" → "Matchmaking" → "ReadyCheck" → "ChampSelect" (one step per change) →
// "GameStart" → "InProgress" → "WaitingForStats" → "EndOfGame". About ten minutes at speed 1,
// so speed 10 plays a whole game in about a minute while champion select still lasts several
// of the page's three-second polls.
std::vector<Step> build_timeline(int champ_steps);

// First step of `phase`, or -1 when the timeline has no such phase.
int first_step_of(const std::vector<Step>& steps, std::string_view phase);

// How long "EndOfGame" lasts before the next round starts, when rounds loop.
inline constexpr double kEndOfGameSeconds = 60;

}  // namespace tallyfox_sim
