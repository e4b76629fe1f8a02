// VDCanvasCommand: a serialisable description of one change of a canvas (clear, capture the page, restore the page
// from PNG data, erase or draw a path), with an identifier and a keyed-archive form, so that a sequence of changes
// can be stored or sent and replayed. VDCanvas::executeCommands runs a batch of them on its edit queue, without
// undo and without counting them as edits. A value type; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Path.h"

enum MXCanvasCommandType : long {
    MXCanvasCommandTypeClear = 0,
    MXCanvasCommandTypeCapture = 1,
    MXCanvasCommandTypeRestore = 2,
    MXCanvasCommandTypeErase = 3,
    MXCanvasCommandTypeDraw = 4,
};

class VDCanvasCommand {
public:
    using CaptureBlock = std::function<void(const std::optional<fnd::Data>& imageData)>;

    // Options: "identifier" (string); without it the command gets a new UUID string. The constructors raise (invalid
    // argument) "block == ((void *)0)", "data == ((void *)0)" or "path == ((void *)0)" for a missing payload.
    static VDCanvasCommand clearCommandWithOptions(const fnd::Dictionary& options = {});
    static VDCanvasCommand captureCommandWithBlock(CaptureBlock block, const fnd::Dictionary& options = {});
    static VDCanvasCommand restoreCommandWithImageData(const std::optional<fnd::Data>& data,
                                                       const fnd::Dictionary& options = {});
    static VDCanvasCommand eraseCommandWithPath(const std::optional<gfx::Path>& path,
                                                const fnd::Dictionary& options = {});
    static VDCanvasCommand drawCommandWithPath(const std::optional<gfx::Path>& path,
                                               const fnd::Dictionary& options = {});
    VDCanvasCommand(long type, const fnd::Dictionary& options);

    long type() const { return type_; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    const std::optional<fnd::Data>& imageData() const { return imageData_; }
    void setImageData(std::optional<fnd::Data> data) { imageData_ = std::move(data); }
    const std::optional<gfx::Path>& path() const { return path_; }
    void setPath(std::optional<gfx::Path> path) { path_ = std::move(path); }
    const CaptureBlock& captureCompletionBlock() const { return captureCompletionBlock_; }
    void setCaptureCompletionBlock(CaptureBlock block) { captureCompletionBlock_ = std::move(block); }

    // "clear", "capture", "restore", "erase", "draw", or "unknown".
    static std::string nameOfType(long type);
    // "<VDCanvasCommand: IDENTIFIER, type=NAME, data size=N>".
    std::string description() const;

    // A keyed archive of "type", "identifier", "path" and "imageData" (absent values left out). Raises (invalid
    // argument) "self.type == MXCanvasCommandTypeCapture" for a capture command.
    fnd::Data dataRepresentation() const;
    // The command of such an archive. Raises (invalid argument) "![dict isKindOfClass:NSDictionary.class]" for data
    // that is no command archive (truncated, another format, a value of the wrong kind), "dict[kType] ==
    // ((void *)0)" and "dict[kIdentifier] == ((void *)0)" for a missing type or identifier, and "[dict[kType]
    // integerValue] == MXCanvasCommandTypeCapture" for a capture.
    static VDCanvasCommand fromDataRepresentation(const fnd::Data& data);

private:
    long type_;
    std::string identifier_;
    std::optional<fnd::Data> imageData_;
    std::optional<gfx::Path> path_;
    CaptureBlock captureCompletionBlock_;
};
