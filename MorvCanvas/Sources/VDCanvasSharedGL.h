// VDCanvasSharedGL: what the GL contexts of all canvases share. Every canvas makes its context in the process's one
// canvas share group, so that the work a canvas's GL side costs is paid once per process instead of once per canvas:
//  - the draw components' programs, compiled and linked on first request and kept by their sources (a new canvas
//    would otherwise compile the 23 programs again, and its view compile their drawing code again at its first
//    frame);
//  - a few distance-map textures of canvases that have gone, kept for the next canvas of the same size: the driver
//    zero-fills a new texture's memory, fresh pages the size of the page (8.7 MB for an A4 page), before the map
//    is copied in; a kept texture only takes the copy.
// A program is one object for every canvas: its uniform values are shared, so every draw sets all the uniforms it
// reads (GLDrawCommand holds the program's draw lock from setting them to the draw call).
//
// Ownership: one instance per process, made on first use and never destroyed, as the EGL display is; the share
// group, its programs and its kept textures live as long as the process.
// Threads: any thread; an internal lock guards the programs and the kept textures. The GL calls (compiling,
// deleting a texture) run in whatever context of the group is current on the calling thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "GLES/Context.h"
#include "GLProgram.h"
#include "GLTexture.h"

class VDCanvasSharedGL {
public:
    static VDCanvasSharedGL& instance();

    // Distance-map textures kept at most: those of one canvas (its map and its lifted foreground's).
    static constexpr std::size_t kMaximumKeptTextures = 2;

    // The group every canvas context is made in; null when EGL cannot be brought up.
    const std::shared_ptr<gles::ShareGroup>& shareGroup() const { return group_; }

    // The program linked from the two sources with "a_position" at attribute 0, made on first request in the current
    // context; null when it does not compile or link (the caller then makes one of its own, which logs why).
    // REQUIRES: a context of shareGroup() current.
    GLProgramRef program(const std::string& vertexSource, const std::string& fragmentSource);

    // A kept texture with the specifier's target, size, format and type, taken out of the keeping, or null. Its
    // contents are those of the canvas that had it. REQUIRES: a context of shareGroup() current.
    GLTextureRef takeTexture(const GLTextureSpecifier& specifier);
    // Keeps an unmanaged texture of the group for a later canvas; beyond kMaximumKeptTextures the texture kept
    // longest is deleted. REQUIRES: a context of shareGroup() current, and no command still pending that reads
    // or writes the texture in any context (glFinish where it was last used).
    void keepTexture(GLTextureRef texture);
    std::size_t keptTextureCount() const;

    VDCanvasSharedGL(const VDCanvasSharedGL&) = delete;
    VDCanvasSharedGL& operator=(const VDCanvasSharedGL&) = delete;

private:
    VDCanvasSharedGL();

    std::shared_ptr<gles::ShareGroup> group_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, GLProgramRef> programs_;
    std::vector<GLTextureRef> keptTextures_; // oldest first
};
