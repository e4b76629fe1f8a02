/*
 * Builds the commands a canvas batch is made of and turns them into archived bytes and back. The
 * factories check their argument before making a command, then store the payload that its type
 * needs. For archiving, a command's fields are copied into a private coding object; reading fills
 * the same object first and builds a command only after the required fields have been checked. A
 * capture command holds a callback, which has no archived form, so it is refused in both
 * directions. Misuse and unreadable data raise an invalid-argument exception whose text mostly
 * spells out the condition that was found true.
 */
#include "VDCanvasCommand.h"

#include <cstdio>

#include "Foundation/Archiver.h"
#include "Foundation/Error.h"
#include "Foundation/UUID.h"
#include "VDPathDelta.h"

namespace {

// These keys are used for both writing and reading, so changing one makes that field of existing
// archives read as absent.
constexpr const char* kType = "type";
constexpr const char* kIdentifier = "identifier";
constexpr const char* kPath = "path";
constexpr const char* kImageData = "imageData";

// Being noreturn, it lets callers dereference an optional right after the check that raises.
[[noreturn]] void raiseArgument(const char* reason) {
    throw fnd::Exception(fnd::kInvalidArgumentException, reason);
}

// What an archive holds, read without judging it: the checks with their own texts come after the coder.
struct ArchivedFields {
    // Empty means the key was absent from the archive, which is kept apart from a value of the
    // wrong kind: that one fails in the coder.
    std::optional<std::int64_t> type;
    std::optional<std::string> identifier;
    std::optional<gfx::Path> path;
    std::optional<fnd::Data> imageData;
};

class ArchivedCommand final : public fnd::Coding {
public:
    // The name handed to the coder differs from the C++ type's name; existing archives carry it,
    // so renaming the type must leave this string alone.
    static constexpr const char* kCodingClassName = "VDCanvasCommand";

    explicit ArchivedCommand(ArchivedFields fields) : fields(std::move(fields)) {}
    // Takes each key if present and leaves its field empty otherwise. A present value of the wrong
    // kind fails the decoding; the dereferences after those checks rely on failDecoding not
    // returning.
    static std::shared_ptr<ArchivedCommand> makeWithCoder(fnd::Coder& coder) {
        ArchivedFields fields;
        if (coder.containsValueForKey(kType)) {
            const fnd::Value& type = coder.decodeValueForKey(kType);
            if (!type.isInteger()) {
                coder.failDecoding("type is no integer");
            }
            fields.type = *type.getInteger();
        }
        if (coder.containsValueForKey(kIdentifier)) {
            const std::string* identifier = coder.decodeValueForKey(kIdentifier).getString();
            if (!identifier) {
                coder.failDecoding("identifier is no string");
            }
            fields.identifier = *identifier;
        }
        if (coder.containsValueForKey(kImageData)) {
            const fnd::Data* data = coder.decodeValueForKey(kImageData).getData();
            if (!data) {
                coder.failDecoding("imageData is no data");
            }
            fields.imageData = *data;
        }
        if (coder.containsValueForKey(kPath)) {
            fields.path = vindel::pathFromArchiveValue(coder.decodeValueForKey(kPath), coder);
        }
        return std::make_shared<ArchivedCommand>(std::move(fields));
    }
    std::string classNameForCoder() const override { return kCodingClassName; }
    // Writes a key just for the fields that are set, so a draw command without image data has no
    // imageData entry and reads back with that field empty.
    void encodeWithCoder(fnd::Coder& coder) const override {
        if (fields.type) {
            coder.encodeInt64(*fields.type, kType);
        }
        if (fields.identifier) {
            coder.encodeString(*fields.identifier, kIdentifier);
        }
        if (fields.path) {
            coder.encodeValue(vindel::pathArchiveValue(*fields.path), kPath);
        }
        if (fields.imageData) {
            coder.encodeBytes(*fields.imageData, kImageData);
        }
    }

    ArchivedFields fields;
};

} // namespace

// Accepts any type number unchecked. An "identifier" option that is missing or no string is
// replaced by a new UUID, so every command has an identifier.
VDCanvasCommand::VDCanvasCommand(long type, const fnd::Dictionary& options) : type_(type) {
    auto identifier = options.find("identifier");
    if (identifier != options.end() && identifier->second.getString()) {
        identifier_ = *identifier->second.getString();
    } else {
        identifier_ = fnd::UUID().string();
    }
}

// Carries no payload. It can be built and archived, but VDCanvas::executeCommands raises "Not
// implemented" for a batch containing one.
VDCanvasCommand VDCanvasCommand::clearCommandWithOptions(const fnd::Dictionary& options) {
    return VDCanvasCommand(MXCanvasCommandTypeClear, options);
}

VDCanvasCommand VDCanvasCommand::captureCommandWithBlock(CaptureBlock block, const fnd::Dictionary& options) {
    if (!block) {
        raiseArgument("block == ((void *)0)");
    }
    VDCanvasCommand command(MXCanvasCommandTypeCapture, options);
    command.captureCompletionBlock_ = std::move(block);
    return command;
}

VDCanvasCommand VDCanvasCommand::restoreCommandWithImageData(const std::optional<fnd::Data>& data,
                                                             const fnd::Dictionary& options) {
    // Refuses just an absent value; zero bytes pass here, and whether the data is a PNG of the
    // page size is checked by executeCommands.
    if (!data) {
        raiseArgument("data == ((void *)0)");
    }
    VDCanvasCommand command(MXCanvasCommandTypeRestore, options);
    command.imageData_ = data;
    return command;
}

VDCanvasCommand VDCanvasCommand::eraseCommandWithPath(const std::optional<gfx::Path>& path,
                                                      const fnd::Dictionary& options) {
    if (!path) {
        // Raised for a missing path; a path that is present but has no elements is accepted.
        raiseArgument("path == ((void *)0)");
    }
    VDCanvasCommand command(MXCanvasCommandTypeErase, options);
    command.path_ = path;
    return command;
}

VDCanvasCommand VDCanvasCommand::drawCommandWithPath(const std::optional<gfx::Path>& path,
                                                     const fnd::Dictionary& options) {
    if (!path) {
        raiseArgument("path == ((void *)0)");
    }
    VDCanvasCommand command(MXCanvasCommandTypeDraw, options);
    command.path_ = path;
    return command;
}

std::string VDCanvasCommand::nameOfType(long type) {
    switch (type) {
    case MXCanvasCommandTypeClear:
        return "clear";
    case MXCanvasCommandTypeCapture:
        return "capture";
    case MXCanvasCommandTypeRestore:
        return "restore";
    case MXCanvasCommandTypeErase:
        return "erase";
    case MXCanvasCommandTypeDraw:
        return "draw";
    default:
        return "unknown";
    }
}

std::string VDCanvasCommand::description() const {
    char buffer[64];
    // Absent image data prints as 0, the same as present but empty data. The cast gives both
    // branches the type that %zu expects.
    std::snprintf(buffer, sizeof buffer, "%zu", imageData_ ? imageData_->size() : std::size_t(0));
    return "<VDCanvasCommand: " + identifier_ + ", type=" + nameOfType(type_) + ", data size=" + buffer + ">";
}

fnd::Data VDCanvasCommand::dataRepresentation() const {
    if (type_ == MXCanvasCommandTypeCapture) {
        raiseArgument("self.type == MXCanvasCommandTypeCapture");
    }
    // The initialisers follow the declaration order of ArchivedFields. They are copies, so the
    // command itself stays unchanged.
    ArchivedFields fields{type_, identifier_, path_, imageData_};
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(ArchivedCommand(std::move(fields)));
    if (!data) {
        // Only non-finite path coordinates have no archived form.
        raiseArgument("a canvas command with no archived form");
    }
    return *data;
}

VDCanvasCommand VDCanvasCommand::fromDataRepresentation(const fnd::Data& data) {
    // With no error object passed, the cause of a failed decoding is dropped and a null result
    // raises one fixed text.
    auto archived = fnd::KeyedUnarchiver::unarchivedObjectOfClass<ArchivedCommand>(
        {fnd::codingClassOf<ArchivedCommand>()}, data, nullptr);
    if (!archived) {
        raiseArgument("![dict isKindOfClass:NSDictionary.class]");
    }
    const ArchivedFields& fields = archived->fields;
    if (!fields.type) {
        raiseArgument("dict[kType] == ((void *)0)");
    }
    if (!fields.identifier) {
        raiseArgument("dict[kIdentifier] == ((void *)0)");
    }
    // Without its block a capture could not report anything, so an archive claiming this type is
    // refused.
    if (*fields.type == MXCanvasCommandTypeCapture) {
        raiseArgument("[dict[kType] integerValue] == MXCanvasCommandTypeCapture");
    }
    // The empty options make the constructor generate a UUID, which the archived identifier then
    // replaces. A missing path or image is not refused here: an archived draw without a path
    // becomes a command without one, which executeCommands rejects before queuing the batch.
    VDCanvasCommand command(static_cast<long>(*fields.type), {});
    command.identifier_ = *fields.identifier;
    command.imageData_ = fields.imageData;
    command.path_ = fields.path;
    return command;
}
