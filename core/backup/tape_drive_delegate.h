#pragma once
// The layer shared by the tape archive classes: each of them is a tape drive in
// its own name, forwarding every drive operation to one shared drive and moving
// whatever error the drive recorded into itself, so the drive stays clean and
// the failure shows on the object the caller used. CallbackHolder owns the
// optional user-interaction object of the archive reader and writer.
#include <cstdint>
#include <memory>

#include "core/backup/tape_device.h"

namespace backupmedia {

class TapeDriveDelegate : public virtual TapeDrive {
public:
    // A null drive leaves the delegate failed with "Invalid usage.".
    explicit TapeDriveDelegate(std::shared_ptr<TapeDrive> drive);
    ~TapeDriveDelegate() override = default;

    void Open() override;
    void Close() override;
    void SetPartition(std::uint32_t partition) override;
    void Rewind() override;
    void SetBlockSize(std::uint32_t size) override;
    std::uint32_t GetPosition() override;
    void SetPosition(std::uint32_t block) override;
    void SeekToEndOfData() override;
    void ForwardSkipFileMarks(std::uint32_t count) override;
    void BackwardSkipFileMarks(std::uint32_t count) override;
    std::uint32_t Read(void* buffer, std::uint32_t size, bool* filemark) override;
    std::uint32_t DetectBlockSize(void* buffer, std::uint32_t size, bool* filemark) override;
    void FormatPartitions(std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t size) override;
    void WriteFileMarks(std::uint32_t count) override;
    void Eject() override;
    void GetBlockLimits(std::uint32_t* minimum, std::uint32_t* maximum, std::uint32_t* preferred) override;
    void IOCTL(void* request) override;

protected:
    const std::shared_ptr<TapeDrive>& SharedDrive() const noexcept { return drive_; }

private:
    // Runs `operation` on the drive unless this object has failed, then moves the
    // drive's error (empty on success) into this object.
    template <typename Result, typename Operation>
    Result Forward(Result failure, Operation operation);

    std::shared_ptr<TapeDrive> drive_;
};

// A request to the user and the user's answer; `Invoke` shows the request.
class TapeInteraction {
public:
    virtual ~TapeInteraction() = default;
    virtual void Invoke() = 0;

    // Prepares the record before each request.
    static void Reset(TapeInteraction& interaction);

    std::uint32_t Operation = 0;  // 1 writing, 0 reading
    std::uint32_t Request = 1;
    Common::Error Error;
    bool AnswerExpected = false;
    std::uint32_t Answer = 0;  // 0 go on or retry, 1 cancel
    std::uint32_t VolumeNumber = 0;
    std::uint32_t VolumeRandom = 0;
    std::uint64_t ArchiveId = 0;
};

namespace InteractionAnswer {
inline constexpr std::uint32_t kGoOn = 0;
inline constexpr std::uint32_t kCancel = 1;
}  // namespace InteractionAnswer

// Whether a failure to read block 0 means the tape holds nothing readable: a
// read failure, the end of the data or a positioning failure.
bool IsBlankTapeError(Common::ErrorKind kind) noexcept;

// Whether a failure is memory running out: the file layer's kind, or the one
// an error takes when not even its own record could be made. Never a fault of
// the tape, so no analysis takes it for one.
bool IsOutOfMemoryError(Common::ErrorKind kind) noexcept;

// `head` with the reasons of `previous` below it; `previous`'s own head record is
// dropped.
Common::Error ReplaceErrorHead(const Common::Error& previous, Common::Error head) noexcept;

class CallbackHolder {
public:
    explicit CallbackHolder(std::unique_ptr<TapeInteraction> interaction) noexcept
        : interaction_(std::move(interaction)) {}
    virtual ~CallbackHolder() = default;

protected:
    // Null: the owner runs without asking anybody.
    TapeInteraction* Interaction() const noexcept { return interaction_.get(); }

private:
    std::unique_ptr<TapeInteraction> interaction_;
};

}  // namespace backupmedia
