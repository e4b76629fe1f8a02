// PDFContext: a one-page PDF document over cairo's PDF surface, the page sized in points, into which one encoded
// picture is drawn to fill the page. A JPEG is embedded as its own bytes, a one-strip group 4 TIFF as CCITT fax
// data (K -1), and any other picture as pixels that cairo compresses losslessly. The file is complete after
// close(). A context belongs to the thread that made it.
#pragma once

#include <memory>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace gfx {

class PDFContext {
public:
    // A document at the path whose one page is `pageSize` points; null (and a description) when the page size is
    // not positive and finite or the file cannot be made.
    static std::unique_ptr<PDFContext> create(const std::string& path, Size pageSize, std::string* error = nullptr);
    ~PDFContext();
    PDFContext(const PDFContext&) = delete;
    PDFContext& operator=(const PDFContext&) = delete;

    Size pageSize() const { return pageSize_; }
    // Decodes the first picture of the data (the type identifier is a hint) and draws it over the whole page;
    // false with a description when the data holds no picture that can be decoded.
    [[nodiscard]] bool drawImageDataFillingPage(const fnd::Data& data, const std::string& typeHint,
                                                std::string* error = nullptr);
    // Ends the page and writes the document out; false with a description when cairo reports an error.
    [[nodiscard]] bool close(std::string* error = nullptr);

private:
    PDFContext() = default;
    Size pageSize_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    bool closed_ = false;
};

} // namespace gfx
