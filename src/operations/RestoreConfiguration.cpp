/*
 * Writes a saved configuration back to an RTU and shows the progress as stages. The helper reads
 * the block first, compares its MAC address with the saved one and only then has the block
 * rewritten. The public function turns the helper's result into the closing stage and passes on
 * whether the address was the obstacle.
 */
#include "operations/RestoreConfiguration.h"

#include "operations/OperationEvents.h"

namespace {
using namespace restore;
using config::Part;

bool restoreBlock(const OperationContext& op, config::ConfigurationBlock& block,
                  const config::Configuration& saved, bool force, bool* otherRtu) {
    OperationEvents& events = op.events;
    config::Configuration current;
    // Without a complete read there is no address to compare and nothing to keep from before the
    // erase.
    if (block.read({Part::Mac, Part::Network, Part::Node}, current, config::OnUnreadWord::Stop) !=
        rtu::Status::Ok) {
        return false;
    }
    // A blank address passes, so an erased block can be restored without force.
    if (!current.mac.isBlank() && current.mac != saved.mac && !force) {
        events.warn(QStringLiteral("The RTU holds the MAC address %1, not %2: this configuration "
                                   "belongs to another RTU. Nothing was written.")
                        .arg(current.mac.text(), saved.mac.text()));
        *otherRtu = true;
        return false;
    }
    // What the block holds now is kept too, before it is erased.
    QString problem;
    const config::Outcome outcome =
        block.rewrite(saved, current, {Part::Mac, Part::Network, Part::Node}, {}, &problem);
    if (outcome == config::Outcome::NotRecorded) {
        events.warn(problem);
    }
    return outcome == config::Outcome::Complete;
}
}  // namespace

bool RestoreConfiguration(const OperationContext& op, const config::Configuration& saved,
                          bool force, bool* otherRtu) {
    // A local flag lets the helper write through its pointer even when the caller passed none.
    bool refused = false;
    OperationEvents& events = op.events;
    events.stage(kWorking, Colour::Yellow);
    config::ConfigurationBlock block(op);
    const bool restored = restoreBlock(op, block, saved, force, &refused);
    if (otherRtu) {
        *otherRtu = refused;
    }
    if (restored) {
        events.stage(kComplete, Colour::Green);
        return true;
    }
    events.stage(kFailed, Colour::Red);
    block.tellNextStep();
    return false;
}
