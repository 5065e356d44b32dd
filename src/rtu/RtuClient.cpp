#include "rtu/RtuClient.h"

namespace rtu {

Status RtuClient::exchange(QByteArray request, int replyLength, Judge judge, int timeoutSeconds,
                           Link::ReplyEnd end) {
    const Exchange how = m_link.Transact(request, replyLength, m_replyBytes, timeoutSeconds, end);
    switch (judge(how, m_replyBytes)) {
        case Verdict::Acknowledged:
            return Status::Ok;
        case Verdict::Refused:
            return Status::Refused;
        case Verdict::Unexpected:
            return Status::Unexpected;
        case Verdict::NoReply:
            break;
    }
    return lost() ? Status::PortLost : Status::NoReply;
}

Status RtuClient::withTries(const Rule& rule, const std::function<Status()>& send,
                            const OnSend& onSend) {
    if (lost()) {
        return Status::PortLost;
    }
    Status status = Status::NoReply;
    for (int sent = 0; sent < rule.sends; ++sent) {
        status = send();
        if (onSend) {
            onSend(status);
        }
        if (status == Status::Ok || status == Status::PortLost ||
            (rule.resend == Resend::OnNoReply && status != Status::NoReply)) {
            break;
        }
    }
    return status;
}

Result<> RtuClient::eraseSector(std::uint32_t sector, const Rule& rule, const OnSend& onSend) {
    const auto send = [&] {
        return exchange(eraseSectorFrame(sector), kAckLength, judgeAcknowledgement,
                        rule.timeoutSeconds, rule.end);
    };
    return {withTries(rule, send, onSend)};
}

Result<> RtuClient::eraseSectors(std::initializer_list<std::uint32_t> sectors, const Rule& rule) {
    if (lost()) {
        return {Status::PortLost};
    }
    Status failed = Status::NoReply;
    for (int round = 0; round < rule.sends; ++round) {
        bool allErased = true;
        for (const std::uint32_t sector : sectors) {
            const Status status = exchange(eraseSectorFrame(sector), kAckLength,
                                           judgeAcknowledgement, rule.timeoutSeconds, rule.end);
            if (status == Status::PortLost) {
                return {status};
            }
            if (status != Status::Ok) {
                allErased = false;
                failed = status;
            }
        }
        if (allErased) {
            return {Status::Ok};
        }
    }
    return {failed};
}

Result<> RtuClient::writeBytes(std::uint32_t address, const QByteArray& data, const Rule& rule,
                               const OnSend& onSend) {
    const auto send = [&] {
        return exchange(writeBytesFrame(address, data), kAckLength, judgeAcknowledgement,
                        rule.timeoutSeconds, rule.end);
    };
    return {withTries(rule, send, onSend)};
}

Result<int> RtuClient::regionSize(const Rule& rule, const OnSend& onSend) {
    const auto send = [&] {
        return exchange(regionSizeFrame(), kRegionSizeLength, judgeDataReply, rule.timeoutSeconds,
                        rule.end);
    };
    const Status status = withTries(rule, send, onSend);
    return {status, status == Status::Ok ? int(m_replyBytes[3]) : 0};
}

Result<> RtuClient::checkRegionSum(std::uint16_t sum, const Rule& rule, const OnSend& onSend) {
    const auto send = [&] {
        return exchange(regionSumFrame(sum), kRegionSumLength, judgeRegionSum, rule.timeoutSeconds,
                        rule.end);
    };
    return {withTries(rule, send, onSend)};
}

Result<Word> RtuClient::readOnce(std::uint32_t address) {
    const Status status = exchange(readWordFrame(address), kReadWordLength, judgeDataReply,
                                   kShortTimeoutSeconds, Link::ReplyEnd::AfterQuietLine);
    if (status != Status::Ok) {
        return {status};
    }
    return {status, {m_replyBytes[3], m_replyBytes[2]}};
}

Result<Word> RtuClient::confirmedRead(std::uint32_t address, int firstReadSends) {
    Result<Word> first;
    for (int sent = 0; sent < firstReadSends && first.status == Status::NoReply; ++sent) {
        first = readOnce(address);
    }
    if (!first.ok()) {
        return first;
    }
    // A reply that came late to the exchange before looks like any other; the same word read
    // again right after cannot be faked by the same stray reply.
    const Result<Word> second = readOnce(address);
    if (second.status == Status::NoReply || second.status == Status::PortLost) {
        return second;
    }
    if (!second.ok() || second.value != first.value) {
        return {Status::Unconfirmed};
    }
    return first;
}

Result<Word> RtuClient::answerWord(std::uint32_t address) {
    return lost() ? Result<Word>{Status::PortLost} : readOnce(address);
}

Result<Word> RtuClient::readWord(std::uint32_t address, const ReadRule& rule) {
    Result<Word> read{lost() ? Status::PortLost : Status::NoReply};
    for (int made = 0; made < rule.confirmedReads && read.status != Status::PortLost && !read.ok();
         ++made) {
        read = confirmedRead(address, rule.firstReadSends);
    }
    return read;
}

}  // namespace rtu
