/*
 * Answers a device probe by handing it to wincomm together with the system API.
 */
#include "link/PortDiagnosis.h"
#include "link/WinComm.h"

namespace port_diagnosis {

DeviceState probe(const QString& device) {
    return wincomm::probe(device, wincomm::systemApi());
}

}  // namespace port_diagnosis
