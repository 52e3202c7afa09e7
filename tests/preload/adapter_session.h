#pragma once
// One program's run against the emulated host: the scenario it was started
// with, the world state it continues, and the device nodes it holds open. Each
// call stands for the system call of the same name on a node descriptor and
// answers as the Linux SCSI generic and SCSI tape drivers do: -1 and errno on
// failure.
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

#include "node_names.h"

namespace ToolAdapter {

class Session {
public:
    // The session of this process, made on first use; null when the
    // environment names no scenario. A scenario or state file that cannot be
    // used ends the process: a tool must not run against a half-built world.
    static Session* Get();

    bool Owns(const char* path) const;
    bool IsNode(int descriptor) const;

    int Open(const char* path, int flags);
    int Close(int descriptor);
    // `copy` (a descriptor libc's dup family just made) shares the open node
    // of `descriptor`, as duplicated descriptors share one open file.
    void Duplicated(int descriptor, int copy);
    int Control(int descriptor, unsigned long request, void* argument);
    ssize_t Read(int descriptor, void* buffer, std::size_t count);
    ssize_t Write(int descriptor, const void* buffer, std::size_t count);
    off_t Seek(int descriptor);
    int DescribeDescriptor(int descriptor, struct stat* status);
    int DescribePath(const char* path, struct stat* status);
    void Wait(const struct timespec* duration);

    // Writes the world to the state file, if the environment names one.
    void SaveState();

private:
    // One open file of a node. The emulated host knows it by the descriptor
    // that opened it, which stays open until the last copy the program holds
    // is closed: only then does the driver release the node.
    struct OpenNode {
        NodeNumber number;
        int hostDescriptor = -1;
        int copies = 0;
        int timeoutTicks = 0;
        int reservedSize = 0;
    };

    Session(std::string statePath);

    OpenNode& NodeOf(int descriptor) { return *nodes_.at(descriptor); }
    int GenericDriverControl(OpenNode& node, unsigned long request, void* argument);
    int TargetOf(int hostDescriptor) const;

    mutable std::recursive_mutex lock_;
    std::string statePath_;
    // Every descriptor the program holds on a node.
    std::map<int, std::shared_ptr<OpenNode>> nodes_;
};

}  // namespace ToolAdapter
