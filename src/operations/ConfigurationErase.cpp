#include "operations/ConfigurationErase.h"

rtu::Result<> EraseConfigurationSectors(rtu::RtuClient& client) {
    return client.eraseSectors({rtu::kConfigurationSectorLow, rtu::kConfigurationSectorHigh},
                               rtu::rules::kConfigurationErase);
}
