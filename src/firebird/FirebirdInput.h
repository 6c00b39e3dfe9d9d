#pragma once
// Private to the SQL layer: the input message of a statement, built from the values of the
// parameters bound to its markers. The message types follow the values' kinds (the parameter's
// type decides where the kind alone is ambiguous: memo or blob, date or time), so the server
// converts them to the types the statement expects.

#include <cstdint>
#include <vector>

#include "firebird/FirebirdApi.h"
#include "firebird/SQLParams.h"

namespace quillon::dbaccess {

struct TInputMessage {
    fb::Ref<Firebird::IMessageMetadata> Meta;
    std::vector<std::uint8_t> Buffer;
};

// `markers` holds, for every marker of the statement in order, the parameter bound there.
// `expected` is the statement's own input metadata (its types stand for null values); blobs are
// created in `tx`. `textCharSet` is the character set id that texts are sent in.
TInputMessage BuildInputMessage(Firebird::IAttachment* attachment, Firebird::ITransaction* tx,
                                Firebird::IMessageMetadata* expected,
                                const std::vector<const TParam*>& markers, unsigned textCharSet);

}  // namespace quillon::dbaccess
