#include "timeline.hpp"

namespace tallyfox_sim {

std::vector<Step> build_timeline(int champ_steps) {
  std::vector<Step> steps = {
      {"None", 0, 20},
      {"Lobby", 0, 30},
      {"Matchmaking", 0, 60},
      {"ReadyCheck", 0, 10},
  };
  steps.push_back({"ChampSelect", 0, 15});
  for (int k = 1; k <= champ_steps; ++k) {
    // The last state (every pick locked in) stays up a little longer, as finalization does.
    steps.push_back({"ChampSelect", k, k == champ_steps ? 32.0 : 12.0});
  }
  steps.push_back({"GameStart", 0, 20});
  steps.push_back({"InProgress", 0, 250});
  steps.push_back({"WaitingForStats", 0, 15});
  steps.push_back({"EndOfGame", 0, kEndOfGameSeconds});
  return steps;
}

int first_step_of(const std::vector<Step>& steps, std::string_view phase) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].phase == phase) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tallyfox_sim
