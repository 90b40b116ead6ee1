/*
 * Holds the version text as one constant for its includers.
 */
#pragma once

namespace quorvel::version {

inline constexpr char Version[] = "0.19.2";

}  // namespace quorvel::version
