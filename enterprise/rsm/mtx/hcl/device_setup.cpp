#include "enterprise/rsm/mtx/hcl/device_setup.h"

#include <new>

#include "core/common/zipopen.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/dir.h"
#include "enterprise/rsm/configuration/impl/config_errors.h"
#include "enterprise/rsm/configuration/impl/utils.h"
#include "enterprise/rsm/configuration/impl/xml_config_loader.h"
#include "enterprise/rsm/mtx/include/computer.h"
#include "enterprise/rsm/mtx/include/device.h"
#include "enterprise/rsm/scsi/include/computer.h"

namespace Hcl {
namespace {

template <typename File>
bool Opened(const std::unique_ptr<File>& file) {
    return file && !file->HasFailed();
}

// The named file, resolved against the working directory; null when it does
// not open (missing, unreadable, or locked exclusively by another process).
// Memory running out is no such reason: the user named this file, and going
// on without it would test against a configuration nobody asked for.
std::unique_ptr<i_file> OpenNamedConfiguration(const String& path) {
    try {
        // Null only when memory runs out.
        std::unique_ptr<posix_dir> current(OpenCurrentDir());
        if (current) {
            std::unique_ptr<i_file> file(current->OpenI(path.c_str(), false));
            if (Opened(file)) return file;
            if (!Rsm::ChainHoldsOutOfMemory(file ? file->LastError() : current->LastError())) return nullptr;
        }
    } catch (const std::bad_alloc&) {
        // Reported as loading the file would report it.
    }
    throw Rsm::MakeOutOfMemoryError(COMMON_ERROR_SITE);
}

}  // namespace

Rsm::DevicesConfiguration LoadDevicesConfiguration(const String& configurationPath) {
    std::unique_ptr<i_file> source;
    if (!configurationPath.empty()) source = OpenNamedConfiguration(configurationPath);
    if (!source) source = Rsm::OpenDevicesConfigurationFile();
    if (!Opened(source)) {
        std::unique_ptr<si_file> builtIn = OpenResourceFile(u"tape_devices.xml");
        if (!Opened(builtIn)) return Rsm::DevicesConfiguration();
        source = std::move(builtIn);
    }
    return Rsm::LoadConfiguration(*source);
}

std::shared_ptr<Mtx::Computer> CreateComputers(std::shared_ptr<const Rsm::DevicesConfiguration> configuration) {
    std::shared_ptr<Scsi::Computer> scsiComputer(Scsi::CreateComputer());
    return std::shared_ptr<Mtx::Computer>(Mtx::CreateComputer(scsiComputer, std::move(configuration)));
}

std::string DescribeDevice(const Mtx::Device& device) {
    return Mtx::GetDeviceDescription(device.GetDeviceInfo());
}

}  // namespace Hcl
