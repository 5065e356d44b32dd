#pragma once

#include "rtu/RtuClient.h"

// Erases the two configuration sectors, both in every round, up to four rounds. The downloads
// go on writing either way.
// `onSend` sees each send of each sector.
rtu::Result<> EraseConfigurationSectors(rtu::RtuClient& client,
                                        const rtu::RtuClient::OnSend& onSend = {});
