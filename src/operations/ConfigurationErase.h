#pragma once

class Link;

inline constexpr int kConfigurationEraseTries = 4;

// Erases the two configuration sectors, both in every try, up to four tries. Returns whether a
// try had both erases acknowledged; the downloads go on writing either way.
bool EraseConfigurationSectors(Link& link);
