#pragma once

#include <QString>
#include <cstdint>

// The colours the operations paint: yellow while working or before a retry, green for
// progress and success, red for failure.
enum class Colour { Yellow, Green, Red };

// The boxes an operation fills or colours; what the operator typed comes in as arguments.
enum class Field {
    MacAddress,             // Text10
    KernelVersion,          // Text11
    BaseType,               // Text2
    MainVersion,            // Text12
    CurrentIp,              // CurrentIPText
    CurrentSubNetMask,      // CurrentSubNetMaskText
    CurrentDefaultGateway,  // CurrentDefaultGatewayText
    DownloadedNodeAddress,  // txtDownloadedNodeAddress
    RtuAddress,             // txtRTUaddress
    NewIp,                  // NewIPText
    NewSubNetMask,          // NewSubNetMaskText
    NewDefaultGateway,      // NewDefaultGatewayText
};

// What the operator sees of an operation. The window implements it with its controls, the
// console with lines of text, the tests with a record.
class Panel {
public:
    virtual ~Panel() = default;

    virtual void setStatus(const QString& text, Colour colour) = 0;  // Status_lbl
    // Why the attempt whose failure the status shows failed; a later status drops it.
    virtual void setFailureReason(const QString& text) = 0;
    virtual void setAttempt(const QString& text) = 0;    // Text9
    virtual void setProgressMaximum(float maximum) = 0;  // ProgressBar1
    virtual void setProgressValue(float value) = 0;
    virtual void setText(Field field, const QString& text) = 0;
    virtual void setColour(Field field, Colour colour) = 0;
    virtual void warn(const QString& text) = 0;
    // The five buttons btn_Start, cmdDownloadRTUaddress, ReadVersion, SaveIPAddress and
    // btn_Exit, in this order.
    virtual void setButtonsEnabled(bool enabled) = 0;
    // Upgrade bytes acknowledged so far of all that the attempt writes; 0 starts a transfer.
    // Only a panel with room for it shows it.
    virtual void setTransferred(std::int64_t sent, std::int64_t total) {
        static_cast<void>(sent);
        static_cast<void>(total);
    }
};
