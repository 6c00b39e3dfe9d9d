// The request body of a statement command, in the single form (QUILLON_FUZZ_BATCH 0) or the
// batch form (1). Decoding either yields the SQL text and parameter records or raises
// quillon::Exception; no other error escapes and no byte past the body is read. A decoded batch
// has the same number of values in every record (one in the single form), and every value can
// be shown as text, as binding it to a statement does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/Exception.h"
#include "remotedb/StatementBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        quillon::remotedb::TStatementBody decoded(body, QUILLON_FUZZ_BATCH != 0);
        if (decoded.Sql().size() > size) std::abort();
        const auto params = decoded.TakeParams();
        std::optional<std::size_t> rows;
        if (QUILLON_FUZZ_BATCH == 0) rows = 1;
        for (const auto& param : params) {
            if (rows && param->ArraySize() != *rows) std::abort();
            rows = param->ArraySize();
            for (std::size_t i = 0; i < param->ArraySize(); ++i)
                if (!param->GetParamValues(i).IsNull()) (void)param->GetParamValues(i).ToText();
        }
    } catch (const quillon::Exception&) {
    }
    return 0;
}
