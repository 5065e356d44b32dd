#include "operations/RestoreConfiguration.h"

#include "link/Link.h"
#include "operations/BusyState.h"
#include "operations/Panel.h"

namespace {
using namespace restore;
using config::Part;

bool restoreBlock(Link& link, Panel& panel, config::Configuration saved, bool force) {
    config::ConfigurationBlock block(link);
    config::Configuration current;
    if (block.read({Part::Mac, Part::Network, Part::Node}, current, config::OnUnreadWord::Stop) !=
        rtu::Status::Ok) {
        return false;
    }
    if (!config::isBlankMac(current.mac) && current.mac != saved.mac && !force) {
        panel.warn(QStringLiteral("The RTU holds the MAC address %1, not %2: this configuration "
                                  "belongs to another RTU. Nothing was written.")
                       .arg(config::macText(current.mac), config::macText(saved.mac)));
        return false;
    }
    // What the block holds now is kept too, before it is erased.
    QString problem;
    const config::Outcome outcome =
        block.rewrite(saved, current, {Part::Mac, Part::Network, Part::Node}, {}, &problem);
    if (outcome == config::Outcome::NotRecorded) {
        panel.warn(problem);
    }
    return outcome == config::Outcome::Complete;
}
}  // namespace

bool RestoreConfiguration(Link& link, Panel& panel, const config::Configuration& saved,
                          bool force) {
    BusyState busy(link, panel);
    panel.setStatus(kWorking, Colour::Yellow);
    if (restoreBlock(link, panel, saved, force)) {
        panel.setStatus(kComplete, Colour::Green);
        return true;
    }
    panel.setStatus(kFailed, Colour::Red);
    return false;
}
