// The report-id reply of the report service: any reply gives an id or one of
// the three texts the upload reports, never another failure; an id is what the
// reply's "report_id" member holds.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/common/error.h"
#include "enterprise/rsm/mtx/hcl/report_upload.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsUploadText(const Common::Error& error) {
    const std::string text = Common::FormatErrorUtf8(error);
    for (const char* known : {"Failed to parse the HTTP response.", "Invalid server response.", "Internal server error."})
        if (text.find(known) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    try {
        const std::int32_t id = GetReportID(reply);
        // The reply parsed: a plain reader finds the same id in it.
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        FUZZ_CHECK(reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors));
        FUZZ_CHECK(root.isObject() && root["report_id"].isInt() && root["report_id"].asInt() == id);
        FUZZ_CHECK(root["status"].isInt() && root["status"].asInt() == 0);
    } catch (const Common::Error& error) {
        FUZZ_CHECK(error.Kind() == Common::kReportUploadKind && IsUploadText(error));
    } catch (...) {
        FUZZ_CHECK(!"the reply raised something other than Common::Error");
    }
    return 0;
}
