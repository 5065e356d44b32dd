/*
 * Hands both configuration sectors to the client in a single erase call and returns its result
 * unchanged.
 */
#include "operations/ConfigurationErase.h"

rtu::Result<> EraseConfigurationSectors(rtu::RtuClient& client,
                                        const rtu::RtuClient::OnSend& onSend) {
    return client.eraseSectors({rtu::kConfigurationSectorLow, rtu::kConfigurationSectorHigh},
                               rtu::rules::kConfigurationErase, onSend);
}
