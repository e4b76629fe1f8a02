// vindel-canvas replay: plays a recorded editing script on a page and writes the result.
//
//   vindel-canvas replay SCRIPT (--page PNG | --size WxH) --out PNG [--frames DIR] [--svg FILE] [--check-undo]
//
// The script is JSON: an array of steps (or an object whose "steps" is one). Each step is an object with "step":
//   "stroke"   "tool" ("pen" or "eraser"), "options" (outline generator settings: strokeWidth, minimumStrokeWidth,
//              maximumStrokeWidth, inflectionSpeed, speedSensitivity, pressureSensitivity, angleSensitivity,
//              reverseSpeedEffect, enableTipThinning), "samples": [{x, y (page pixels, y down), t (seconds),
//              force, altitude (radians), stylus, predicted}]
//   "lasso"    "points": [[x, y], ...], "width", "closed"
//   "move"     "translation": [dx, dy] (page pixels, y down), "rotation" (radians, clockwise on the page),
//              "scale", "thickness"
//   "bake", "delete", "undo", "redo"
//   "snapshot", "restore"   "name"
// The whole script is checked before the page changes; a bad one is refused naming the step and the field.
// After each step the tool prints the step, the change counter and a hash of the ink bitmap, and with --frames
// writes DIR/NN-<step>.png, the page rendered through the editing template (the selection template while a
// selection is lifted). --svg writes every stroke outline with its cross-sections. --check-undo then undoes every
// step, checks that the first hash is back, redoes them and checks that the last one is. Exits 0 on success, 1 on
// a failure (with its cause), 2 for a command line it does not understand.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/JSON.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "VDCanvas.h"
#include "VDPathGenerator.h"
#include "ValueAdditions.h"
#include "vindel-canvas-tools.h"

namespace fs = std::filesystem;

namespace {

// Thrown by the script checks and caught in vindelCanvasReplay around parseScript alone. It does
// not derive from std::exception, so the handlers around preparing the page and running the steps
// would not catch it; code that runs after parsing must not throw it.
struct ScriptError {
    std::string message;
};

enum class Kind { Stroke, Lasso, Move, Bake, Delete, Undo, Redo, Snapshot, Restore };

// Maps the exact, case-sensitive step text to its kind. A new kind needs an entry here, a case in
// parseScript and a case in Replay::run; the text also ends up in the frame's file name, so it
// must be usable there.
const std::map<std::string, Kind> kKinds = {
    {"stroke", Kind::Stroke}, {"lasso", Kind::Lasso},       {"move", Kind::Move},
    {"bake", Kind::Bake},     {"delete", Kind::Delete},     {"undo", Kind::Undo},
    {"redo", Kind::Redo},     {"snapshot", Kind::Snapshot}, {"restore", Kind::Restore},
};

// One checked step of the script. The fields are shared by all kinds and each kind fills just its
// own, the rest keeping their defaults; which ones count is told by kind.
struct Step {
    Kind kind = Kind::Bake;
    std::string name; // the "step" text
    bool eraser = false;
    VDPathGeneratorOptions options;
    std::vector<VDInputPoint> samples;
    // The corners of a lasso. parseScript lets no lasso through with fewer than two, and lassoPath
    // relies on that when it takes the first one.
    std::vector<gfx::Point> points;
    double width = 1;
    bool closed = true;
    gfx::Point translation;
    // A move that leaves these out turns by nothing, keeps its size and adds no thickness.
    double rotation = 0, scale = 1, thickness = 0;
    std::string snapshotName;
};

// Reads the fields of one JSON object, naming the place of anything wrong.
class Fields {
public:
    // Refuses anything but an object at once, so the other methods can look up keys, and only()
    // can dereference the dictionary, without testing again. The place is stored before the body
    // runs, which lets fail() use it here.
    Fields(const fnd::Value& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value.isDictionary()) {
            fail("is no object");
        }
    }
    [[noreturn]] void fail(const std::string& what) const { throw ScriptError{where_ + " " + what}; }
    std::string at(const std::string& key) const { return where_ + "." + key; }
    // A key set to JSON null counts as absent, just as a missing one does; number() and flag()
    // treat null the same way when they choose the fallback.
    bool has(const std::string& key) const { return !value_[key].isNull(); }
    const fnd::Value& raw(const std::string& key) const { return value_[key]; }
    // The fallback stands in for a missing value only. A value that is present but of the wrong
    // type is refused even where a fallback exists, so "width": "3" is an error and does not
    // become 1. Without a fallback a missing key is refused with its own message.
    double number(const std::string& key, std::optional<double> fallback = std::nullopt) const {
        const fnd::Value& v = value_[key];
        if (v.isNull() && fallback) {
            return *fallback;
        }
        if (!(v.isInteger() || v.isReal()) || !std::isfinite(v.doubleValue())) {
            throw ScriptError{at(key) + (v.isNull() ? " is missing" : " is no finite number")};
        }
        return v.doubleValue();
    }
    bool flag(const std::string& key, bool fallback) const {
        const fnd::Value& v = value_[key];
        if (v.isNull()) {
            return fallback;
        }
        if (!v.isBool()) {
            throw ScriptError{at(key) + " is no true or false"};
        }
        return *v.getBool();
    }
    // An empty text is refused like a missing one, so step names, tools and snapshot names are
    // known to have at least one character.
    std::string text(const std::string& key) const {
        const std::string* s = value_[key].getString();
        if (!s || s->empty()) {
            throw ScriptError{at(key) + " is no text"};
        }
        return *s;
    }
    // Returns a reference into the parsed document, not a copy; it is valid as long as the
    // document is. An empty list passes, so callers that need entries check the size themselves.
    const fnd::Array& array(const std::string& key) const {
        const fnd::Array* a = value_[key].getArray();
        if (!a) {
            throw ScriptError{at(key) + " is no list"};
        }
        return *a;
    }
    // Refuses keys the step does not know, so that a misspelt setting is not silently ignored.
    void only(std::initializer_list<const char*> keys) const {
        for (const auto& [key, v] : *value_.getDictionary()) {
            bool known = false;
            for (const char* k : keys) {
                known = known || key == k;
            }
            if (!known) {
                fail("has an unknown field \"" + key + "\"");
            }
        }
    }

private:
    // Refers to the value without owning it: the JSON document must outlive this object.
    // parseScript meets this by using each Fields within one pass over the document.
    const fnd::Value& value_;
    std::string where_;
};

// Reads a pair of exactly two finite numbers. The tests on isBool stand beside isNumber so that
// [true, 1] is refused whatever isNumber makes of a truth value. The size is tested first, which
// keeps the element accesses within the list.
gfx::Point pointOf(const fnd::Value& value, const std::string& where) {
    const fnd::Array* pair = value.getArray();
    if (!pair || pair->size() != 2 || !(*pair)[0].isNumber() || !(*pair)[1].isNumber() || (*pair)[0].isBool() ||
        (*pair)[1].isBool() || !std::isfinite((*pair)[0].doubleValue()) || !std::isfinite((*pair)[1].doubleValue())) {
        throw ScriptError{where + " is no [x, y] pair of numbers"};
    }
    return {(*pair)[0].doubleValue(), (*pair)[1].doubleValue()};
}

// Starts from the generator's own defaults and replaces just the settings the script names, so a
// step without "options" gets the defaults unchanged.
VDPathGeneratorOptions generatorOptions(const Fields& step) {
    VDPathGeneratorOptions options;
    if (!step.has("options")) {
        return options;
    }
    Fields o(step.raw("options"), step.at("options"));
    o.only({"strokeWidth", "minimumStrokeWidth", "maximumStrokeWidth", "inflectionSpeed", "speedSensitivity",
            "pressureSensitivity", "angleSensitivity", "reverseSpeedEffect", "enableTipThinning"});
    options.strokeWidth = float(o.number("strokeWidth", options.strokeWidth));
    options.minimumStrokeWidth = float(o.number("minimumStrokeWidth", options.minimumStrokeWidth));
    // Set only when the script gives it, since there is no plain number here to pass as a
    // fallback; otherwise the field stays as the options were constructed.
    if (o.has("maximumStrokeWidth")) {
        options.maximumStrokeWidth = float(o.number("maximumStrokeWidth"));
    }
    options.inflectionSpeed = float(o.number("inflectionSpeed", options.inflectionSpeed));
    options.speedSensitivity = o.number("speedSensitivity", options.speedSensitivity);
    options.pressureSensitivity = o.number("pressureSensitivity", options.pressureSensitivity);
    options.angleSensitivity = o.number("angleSensitivity", options.angleSensitivity);
    options.reverseSpeedEffect = o.flag("reverseSpeedEffect", false);
    options.enableTipThinning = o.flag("enableTipThinning", false);
    // Tested after the conversion to float, so a width such as 1e-50, positive as a double but
    // rounded to 0 as a float, is refused as well.
    if (options.strokeWidth <= 0) {
        throw ScriptError{o.at("strokeWidth") + " is not positive"};
    }
    return options;
}

// Turns the document into steps and throws ScriptError at the first fault. Besides the fields it
// checks order across steps: a move, bake or delete needs an earlier lasso, and a restore an
// earlier snapshot of the same name. Replay::run counts on these checks and does not repeat them.
std::vector<Step> parseScript(const fnd::Value& document) {
    const fnd::Value* list = &document;
    if (document.isDictionary()) {
        // If the object has no "steps", the lookup yields a value that is no array, and the test
        // below refuses it.
        list = &document["steps"];
    }
    const fnd::Array* steps = list->getArray();
    if (!steps) {
        throw ScriptError{"the script is no list of steps (nor an object with \"steps\")"};
    }
    std::vector<Step> result;
    std::map<std::string, bool> snapshots;
    // Set by the first lasso and not cleared by a bake or delete, so this is a check of script
    // order, not of whether a selection is lifted when the step runs.
    bool lassoSeen = false;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        // Steps are counted from 1 to match the printed step numbers, where 0 is the untouched
        // page. Samples and points are counted from 0, so a fault may read "step 3
        // (stroke).samples[0].x is missing".
        const std::string where = "step " + std::to_string(i + 1);
        Fields f((*steps)[i], where);
        Step step;
        step.name = f.text("step");
        auto kind = kKinds.find(step.name);
        if (kind == kKinds.end()) {
            throw ScriptError{f.at("step") + " \"" + step.name + "\" is no known step"};
        }
        step.kind = kind->second;
        // A second reader over the same object, made once the name is known, so that messages from
        // here on carry it in brackets.
        const Fields s((*steps)[i], where + " (" + step.name + ")");
        switch (step.kind) {
        case Kind::Stroke: {
            s.only({"step", "tool", "options", "samples"});
            const std::string tool = s.text("tool");
            if (tool != "pen" && tool != "eraser") {
                throw ScriptError{s.at("tool") + " is neither \"pen\" nor \"eraser\""};
            }
            step.eraser = tool == "eraser";
            step.options = generatorOptions(s);
            const fnd::Array& samples = s.array("samples");
            if (samples.empty()) {
                throw ScriptError{s.at("samples") + " is empty"};
            }
            for (std::size_t k = 0; k < samples.size(); ++k) {
                // Position and time have no fallback and must be given for each sample; force,
                // altitude and the two flags may be left out.
                Fields p(samples[k], s.at("samples") + "[" + std::to_string(k) + "]");
                p.only({"x", "y", "t", "force", "altitude", "stylus", "predicted"});
                VDInputPoint point;
                point.position = {p.number("x"), p.number("y")};
                point.time = p.number("t");
                point.pressure = p.number("force", 1.0);
                point.altitudeAngle = p.number("altitude", 0.9);
                point.isStylus = p.flag("stylus", false);
                point.predicted = p.flag("predicted", false);
                step.samples.push_back(point);
            }
            break;
        }
        case Kind::Lasso: {
            s.only({"step", "points", "width", "closed"});
            const fnd::Array& points = s.array("points");
            if (points.size() < 2) {
                throw ScriptError{s.at("points") + " needs at least two points"};
            }
            for (std::size_t k = 0; k < points.size(); ++k) {
                step.points.push_back(pointOf(points[k], s.at("points") + "[" + std::to_string(k) + "]"));
            }
            step.width = s.number("width", 1.0);
            if (step.width <= 0) {
                throw ScriptError{s.at("width") + " is not positive"};
            }
            step.closed = s.flag("closed", true);
            lassoSeen = true;
            break;
        }
        case Kind::Move:
            s.only({"step", "translation", "rotation", "scale", "thickness"});
            if (s.has("translation")) {
                step.translation = pointOf(s.raw("translation"), s.at("translation"));
            }
            step.rotation = s.number("rotation", 0.0);
            step.scale = s.number("scale", 1.0);
            step.thickness = s.number("thickness", 0.0);
            if (step.scale <= 0) {
                throw ScriptError{s.at("scale") + " is not positive"};
            }
            // A move shares the lasso check below with bake and delete. Its own fields were
            // already checked above, so the narrower check is skipped for it; applying that one
            // too would refuse "translation" and the others as unknown.
            [[fallthrough]];
        case Kind::Bake:
        case Kind::Delete:
            if (step.kind != Kind::Move) {
                s.only({"step"});
            }
            if (!lassoSeen) {
                s.fail("comes before any lasso");
            }
            break;
        case Kind::Undo:
        case Kind::Redo:
            s.only({"step"});
            break;
        case Kind::Snapshot:
        case Kind::Restore:
            s.only({"step", "name"});
            step.snapshotName = s.text("name");
            // Recorded in script order, so a restore placed before its snapshot is refused even if
            // the snapshot comes later. Using a name twice is allowed; at run time the later
            // snapshot replaces the earlier one.
            if (step.kind == Kind::Snapshot) {
                snapshots[step.snapshotName] = true;
            } else if (!snapshots.count(step.snapshotName)) {
                throw ScriptError{s.at("name") + " \"" + step.snapshotName + "\" names no earlier snapshot"};
            }
            break;
        }
        result.push_back(std::move(step));
    }
    return result;
}

// Each byte is mixed in before the multiplication, so the result depends on the order of the bytes
// as well as their values. The multiplication wraps modulo 2^64, which is well defined for
// unsigned numbers. Empty data returns the start value.
std::uint64_t hashOf(const fnd::Data& bytes) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (auto b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// To be called after each change and before the bitmap is read. The wait comes first, so that the
// drain also runs whatever the finished operations have posted to the main loop; in the other
// order such work would be left for later.
void settle(VDCanvas& canvas) {
    canvas.waitUntilAllCanvasOperationsAreFinished();
    fnd::MainLoop::drain();
}

// Writes the path as SVG commands. Capital letters mean absolute coordinates, so the points go out
// as they are, without offsets from the previous one.
std::string svgPathData(const gfx::Path& path) {
    std::ostringstream d;
    // Seven significant digits in all, not seven decimals: 1234.5678 is written as 1234.568.
    d.precision(7);
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case gfx::Path::ElementType::MoveTo:
            d << "M" << e.points[0].x << " " << e.points[0].y << " ";
            break;
        case gfx::Path::ElementType::LineTo:
            d << "L" << e.points[0].x << " " << e.points[0].y << " ";
            break;
        // SVG wants both control points before the end point, which is the order of the three
        // points here.
        case gfx::Path::ElementType::CurveTo:
            d << "C" << e.points[0].x << " " << e.points[0].y << " " << e.points[1].x << " " << e.points[1].y << " "
              << e.points[2].x << " " << e.points[2].y << " ";
            break;
        case gfx::Path::ElementType::Close:
            d << "Z ";
            break;
        }
    }
    return d.str();
}

// What --svg needs of one stroke, copied out of the generator, which lives only as long as its
// step runs.
struct Outline {
    gfx::Path path;
    std::vector<vindel::PathSlice> slices;
    bool eraser;
};

// The view box is the page in pixels, and stroke samples are in page pixels with y down as in SVG,
// so no transform is written. Outlines are drawn in list order, later ones on top, each in a group
// with its cross-sections: a line from north to south and a dot at the center. Eraser strokes get
// a reddish fill to tell them from pen strokes.
std::string svgDocument(const std::vector<Outline>& outlines, std::uint64_t width, std::uint64_t height) {
    std::ostringstream svg;
    svg.precision(7);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\">\n";
    for (const auto& outline : outlines) {
        svg << "<g>\n<path d=\"" << svgPathData(outline.path) << "\" fill=\""
            << (outline.eraser ? "rgba(200,60,60,0.35)" : "rgba(0,0,0,0.6)") << "\" fill-rule=\"nonzero\"/>\n";
        for (const auto& slice : outline.slices) {
            svg << "<line x1=\"" << slice.north.x << "\" y1=\"" << slice.north.y << "\" x2=\"" << slice.south.x
                << "\" y2=\"" << slice.south.y << "\" stroke=\"#2a6fd6\" stroke-width=\"0.4\"/>"
                << "<circle cx=\"" << slice.center.x << "\" cy=\"" << slice.center.y
                << "\" r=\"0.8\" fill=\"#2a6fd6\"/>\n";
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// Makes the canvas either from the picture at pagePath or, without one, as an empty page of the
// given size; size is not looked at when a path is given. On failure it prints the cause itself
// and returns null, so the caller just has to exit.
VDCanvasRef preparePage(const std::optional<std::string>& pagePath, gfx::Size size) {
    auto canvas = VDCanvas::create();
    fnd::Error error;
    gfx::ImageRef image;
    fnd::Dictionary options;
    if (pagePath) {
        auto source = gfx::ImageSource::createWithPath(*pagePath);
        image = source ? source->createImageAtIndex(0, &error) : nullptr;
        if (!image) {
            std::fprintf(stderr, "vindel-canvas: cannot read the page %s\n", pagePath->c_str());
            return nullptr;
        }
    } else {
        options = {{"makeEmpty", true}, {"size", ex_valueWithCGSize(size)}};
    }
    // Preparation can fail in two ways, by returning false with the error filled in or by
    // throwing; both end in a message and a null result.
    try {
        if (!canvas->prepareWithInputImage(image, options, &error)) {
            std::fprintf(stderr, "vindel-canvas: cannot prepare the page: %s\n", error.localizedDescription().c_str());
            return nullptr;
        }
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "vindel-canvas: cannot prepare the page: %s\n", exception.what());
        return nullptr;
    }
    return canvas;
}

// Joins the points with straight lines and, for a closed lasso, back to the first one. Needs at
// least one point, which the script check guarantees.
gfx::Path lassoPath(const Step& step) {
    gfx::Path path;
    path.moveTo(step.points.front());
    for (std::size_t k = 1; k < step.points.size(); ++k) {
        path.lineTo(step.points[k]);
    }
    if (step.closed) {
        path.close();
    }
    path.setLineWidth(step.width);
    return path;
}

// Carries out checked steps on one canvas and collects what the later output needs. The canvas is
// shared with vindelCanvasReplay, which goes on using it afterwards. report(0, ...) must come
// before the first run(), so that the first hash is that of the untouched page.
class Replay {
public:
    Replay(VDCanvasRef canvas, std::optional<fs::path> frames)
        : canvas_(std::move(canvas)), frames_(std::move(frames)) {}

    // Runs one step; false with the cause printed when it failed.
    bool run(std::size_t index, const Step& step) {
        switch (step.kind) {
        case Kind::Stroke: {
            VDPathGenerator generator;
            for (const auto& sample : step.samples) {
                generator.addPoint(sample);
            }
            auto outline = generator.bezierPathWithOptions(step.options);
            // Samples that give no outline are no failure; the step draws nothing but is still
            // reported, which keeps the numbering in line with the script.
            if (outline) {
                // The slices belong to the path just built, so they are fetched right after
                // bezierPathWithOptions. The outline is kept whatever follows: an undo or restore
                // takes nothing off this list, and an undone stroke still appears in the SVG.
                outlines.push_back({*outline, generator.lastSlices(), step.eraser});
                if (step.eraser) {
                    canvas_->eraseContentsWithPath(outline, nullptr);
                } else {
                    canvas_->drawWithPath(outline, nullptr);
                }
            }
            break;
        }
        case Kind::Lasso:
            canvas_->extractForegroundWithPath(lassoPath(step), step.closed);
            // Catching nothing is only mentioned, not a failure, and the steps that follow still
            // run.
            if (!canvas_->hasExtractedForeground()) {
                std::printf("  (the lasso caught no ink)\n");
            }
            break;
        case Kind::Move:
            // Page pixels with y down become the canvas's bitmap coordinates with y up.
            canvas_->setForegroundTranslation({step.translation.x, -step.translation.y});
            // Flipping y also turns the sense of rotation, hence the changed sign, while scale and
            // thickness have no direction and pass as given. A translation of [10, 5] with
            // rotation 0.5 sets (10, -5) and -0.5.
            canvas_->setForegroundRotation(-step.rotation);
            canvas_->setForegroundScale(step.scale);
            canvas_->setForegroundThickness(float(step.thickness));
            break;
        case Kind::Bake:
            canvas_->bakeForegroundIntoBackground();
            break;
        case Kind::Delete:
            // The lasso may have caught no ink, or the selection may already be gone, as the
            // script check covers just the order of steps; then there is nothing to delete.
            if (canvas_->hasExtractedForeground()) {
                canvas_->bakeErasedForegroundIntoBackground();
            }
            break;
        case Kind::Undo:
            canvas_->undoManager()->undo();
            break;
        case Kind::Redo:
            canvas_->undoManager()->redo();
            break;
        case Kind::Snapshot: {
            std::optional<VDSnapshot> taken;
            std::optional<fnd::Error> failure;
            bool answered = false;
            // The result arrives through a callback, so the main loop is run here until it has
            // answered. An answer alone is not enough: it may carry an error and no snapshot,
            // which is why taken is tested too.
            canvas_->createSnapshot(
                {}, [&](const std::optional<VDSnapshot>& snapshot, const std::optional<fnd::Error>& error) {
                    taken = snapshot;
                    failure = error;
                    answered = true;
                });
            if (!fnd::MainLoop::runUntil([&] { return answered; }, 60) || !taken) {
                std::fprintf(stderr, "vindel-canvas: step %zu: the snapshot failed%s%s\n", index + 1,
                             failure ? ": " : "", failure ? failure->localizedDescription().c_str() : "");
                return false;
            }
            snapshots_.insert_or_assign(step.snapshotName, *taken);
            break;
        }
        case Kind::Restore:
            // The name is known to be present: parseScript demands an earlier snapshot step of
            // that name, and a snapshot that failed would have ended the replay.
            canvas_->loadSnapshot(snapshots_.at(step.snapshotName), nullptr);
            break;
        }
        settle(*canvas_);
        return report(index + 1, step.name);
    }

    // Prints the state and writes the frame.
    bool report(std::size_t number, const std::string& name) {
        const std::uint64_t hash = hashOf(canvas_->bitmapData());
        hashes.push_back(hash);
        std::printf("%02zu %-8s counter %3" PRId64 "  hash %016" PRIx64 "%s\n", number, name.c_str(),
                    canvas_->changeCounter(), hash, canvas_->hasExtractedForeground() ? "  (selection lifted)" : "");
        if (!frames_) {
            return true;
        }
        auto renderTemplate = canvas_->hasExtractedForeground() ? VDCanvas::templateForCanvasEditingWithSelection()
                                                                : VDCanvas::templateForCanvasEditing();
        // Large enough, as the names are "page" or a key of kKinds, at most eight characters: step
        // 3, a lasso, gives "03-lasso.png". Numbers above 99 simply grow wider.
        char file[64];
        std::snprintf(file, sizeof file, "%02zu-%s.png", number, name.c_str());
        return vindelCanvasWritePNG(canvas_->createImageUsingTemplate(*renderTemplate, {}), *frames_ / file);
    }

    std::vector<Outline> outlines;
    std::vector<std::uint64_t> hashes;

private:
    VDCanvasRef canvas_;
    std::optional<fs::path> frames_;
    std::map<std::string, VDSnapshot> snapshots_;
};

// Returns the exit code so that callers can write "return usage()".
int usage() {
    std::fprintf(stderr, "usage: vindel-canvas replay SCRIPT (--page PNG | --size WxH) --out PNG [--frames DIR] "
                         "[--svg FILE] [--check-undo]\n");
    return 2;
}

// Tells whether the folder that would hold the file exists. A bare name such as "out.png" has no
// parent path and stands for the current folder. The error_code overload makes an unreadable or
// missing folder a plain false instead of an exception.
bool folderOf(const fs::path& file) {
    const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code error;
    return fs::is_directory(parent, error);
}

} // namespace

// The arguments start at the script itself, so argv[0] is SCRIPT and not the program name. Options
// follow it in free order, and a repeated one takes its last value.
int vindelCanvasReplay(int argc, char** argv) {
    if (argc < 1) {
        return usage();
    }
    const fs::path scriptPath = argv[0];
    std::optional<std::string> page, out, frames, svg, size;
    bool checkUndo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--check-undo") {
            checkUndo = true;
            continue;
        }
        // From here on the key must have a value after it; --check-undo was handled above because
        // it takes none.
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (key == "--page") {
            page = value;
        } else if (key == "--size") {
            size = value;
        } else if (key == "--out") {
            out = value;
        } else if (key == "--frames") {
            frames = value;
        } else if (key == "--svg") {
            svg = value;
        } else {
            return usage();
        }
    }
    // The comparison is true when both or neither of --page and --size are given, so exactly one
    // of them is required.
    if (!out || page.has_value() == size.has_value()) {
        return usage();
    }
    gfx::Size pageSize;
    if (size) {
        unsigned w = 0, h = 0;
        char extra = 0;
        // The extra %c catches trailing text: "800x600" converts two items and passes, "800x600px"
        // converts three and "800" just one, and both are refused.
        if (std::sscanf(size->c_str(), "%ux%u%c", &w, &h, &extra) != 2 || w == 0 || h == 0) {
            return usage();
        }
        pageSize = {double(w), double(h)};
    }

    // Everything is checked before the page is touched or a file written.
    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vindel-canvas: cannot read the script %s\n", scriptPath.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fnd::Error error;
    auto document = fnd::jsonFromData(fnd::Data(text.begin(), text.end()), &error);
    if (!document) {
        std::fprintf(stderr, "vindel-canvas: %s is no JSON document: %s\n", scriptPath.c_str(),
                     error.localizedDescription().c_str());
        return 1;
    }
    std::vector<Step> steps;
    try {
        steps = parseScript(*document);
    } catch (const ScriptError& failure) {
        std::fprintf(stderr, "vindel-canvas: %s: %s\n", scriptPath.c_str(), failure.message.c_str());
        return 1;
    }
    // Catches a missing folder before the replay, instead of after all steps have run. An --svg
    // that was not given is an empty optional and is skipped.
    for (const auto& file : {out, svg}) {
        if (file && !folderOf(*file)) {
            std::fprintf(stderr, "vindel-canvas: no folder to write %s into\n", file->c_str());
            return 1;
        }
    }
    std::error_code folderError;
    if (frames && !fs::is_directory(*frames, folderError)) {
        std::fprintf(stderr, "vindel-canvas: the frames folder %s does not exist\n", frames->c_str());
        return 1;
    }

    auto canvas = preparePage(page, pageSize);
    if (!canvas) {
        return 1;
    }
    Replay replay(canvas, frames ? std::optional<fs::path>(*frames) : std::nullopt);
    try {
        // Reports the page before any step as number 0; its hash becomes the one that --check-undo
        // expects after undoing everything.
        if (!replay.report(0, "page")) {
            return 1;
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!replay.run(i, steps[i])) {
                return 1;
            }
        }
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "vindel-canvas: the replay failed: %s\n", exception.what());
        return 1;
    }

    if (!vindelCanvasWritePNG(canvas->createBitmapImage(), *out)) {
        return 1;
    }
    // The document is built inside the call, so without --svg the first operand is false and none
    // of this work is done.
    if (svg && !vindelCanvasWriteFileAtomically(*svg, [&] {
            const std::string document = svgDocument(replay.outlines, canvas->width(), canvas->height());
            return fnd::Data(document.begin(), document.end());
        }())) {
        return 1;
    }

    // Runs after the output files are written, so they show the script's result and not a state of
    // this check, and they stay in place if it fails.
    if (checkUndo) {
        const std::uint64_t first = replay.hashes.front(), last = replay.hashes.back();
        auto& undo = *canvas->undoManager();
        int undone = 0;
        // Counts entries on the undo stack, not script steps; the two can differ, for instance
        // when the script itself contains undo steps.
        while (undo.canUndo()) {
            undo.undo();
            settle(*canvas);
            ++undone;
        }
        const std::uint64_t afterUndo = hashOf(canvas->bitmapData());
        // Redoes as many as were undone rather than until nothing is left. If a script draws two
        // strokes and undoes one, with one undo entry per stroke, the loop above undoes one and
        // two could then be redone; stopping after one returns to the state of the last step,
        // whose hash is compared.
        for (int k = 0; k < undone; ++k) {
            undo.redo();
            settle(*canvas);
        }
        const std::uint64_t afterRedo = hashOf(canvas->bitmapData());
        std::printf("undo %d steps: hash %016" PRIx64 " (%s the first)\n", undone, afterUndo,
                    afterUndo == first ? "equals" : "DIFFERS FROM");
        std::printf("redo %d steps: hash %016" PRIx64 " (%s the last)\n", undone, afterRedo,
                    afterRedo == last ? "equals" : "DIFFERS FROM");
        if (afterUndo != first || afterRedo != last) {
            return 1;
        }
    }
    return 0;
}
