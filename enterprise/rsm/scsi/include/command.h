#pragma once
// The command framework: every SCSI command is an object that holds its CDB and
// reply buffer, executes itself on a device and describes itself as text.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/mutex.h"
#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/command_buffer.h"
#include "enterprise/rsm/scsi/include/command_request.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Scsi {

class CommandBase : private Common::NonCopyable {
public:
    virtual ~CommandBase() = default;
    virtual Result::AutoPtr Execute(Device& device, std::uint32_t timeoutSeconds) = 0;
    virtual void Cancel() = 0;
    virtual CommandBuffer& GetCdbBuffer() = 0;
    virtual CommandBuffer& GetDataBuffer() = 0;
    virtual const CommandBuffer& GetDataBuffer() const = 0;
    virtual std::string DumpCdb() const = 0;
    virtual std::string DumpData() const = 0;
};

// The generic command interface.
class Command : public CommandBase {
public:
    // CDB byte 1 bit 0.
    virtual void SetImmediate(bool immediate) = 0;
};

// Layouts the commands keep as bytes; the size is the CDB or reply length.
struct CDB6GENERIC {
    static constexpr std::uint32_t kSize = 6;
};

// Runs one Execute: the common body of every command (see CommandImpl).
Result::AutoPtr ExecuteCommand(CommandBase& command, Device& device, std::uint32_t timeoutSeconds,
                               std::uint32_t dataDirection, std::weak_ptr<CommandRequest>& running, Mutex& runningLock);
// Cancels the running request, if any is still alive.
void CancelRunningRequest(std::weak_ptr<CommandRequest>& running, Mutex& runningLock);

// State and common operations of every command; `Interface` is the family's
// interface, `CdbLayout` names the CDB and `ReplyLayout` the reply (unsigned
// char for commands without one).
template <typename Interface, typename CdbLayout, typename ReplyLayout>
class CommandImpl : public Interface {
public:
    Result::AutoPtr Execute(Device& device, std::uint32_t timeoutSeconds) override {
        return ExecuteCommand(*this, device, timeoutSeconds, GetDataDirection(), running_, runningLock_);
    }

    void Cancel() override {
        canceled_.store(true);
        CancelRunningRequest(running_, runningLock_);
    }

    CommandBuffer& GetCdbBuffer() override { return cdb_; }
    CommandBuffer& GetDataBuffer() override { return data_; }
    const CommandBuffer& GetDataBuffer() const override { return data_; }
    std::string DumpData() const override { return std::string(); }

    virtual std::uint32_t GetDataDirection() const = 0;

protected:
    // Zero-filled CDB of the layout's length and reply buffer of `replyLength` bytes.
    explicit CommandImpl(std::uint32_t replyLength) {
        cdb_.bytes.assign(CdbLayout::kSize, 0);
        cdb_.length = CdbLayout::kSize;
        data_.bytes.assign(replyLength, 0);
        data_.length = replyLength;
    }

    // For families that send several requests inside one Execute.
    void ThrowIfCanceled(Device& device) const {
        if (canceled_.load()) ThrowCanceled(device);
    }

    const CommandBuffer& Cdb() const { return cdb_; }
    std::uint8_t CdbByte(std::size_t index) const { return cdb_.bytes[index]; }
    void SetCdbByte(std::size_t index, std::uint8_t value) { cdb_.bytes[index] = value; }

private:
    CommandBuffer cdb_;
    CommandBuffer data_;
    std::weak_ptr<CommandRequest> running_;
    Mutex runningLock_;
    std::atomic<bool> canceled_{false};
};

// Commands whose data flow from the device (every command of the program).
template <typename Interface, typename CdbLayout, typename ReplyLayout>
class InputCommand : public CommandImpl<Interface, CdbLayout, ReplyLayout> {
public:
    std::uint32_t GetDataDirection() const override { return kDataFromDevice; }

protected:
    using CommandImpl<Interface, CdbLayout, ReplyLayout>::CommandImpl;
};

}  // namespace Scsi
