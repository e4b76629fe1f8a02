// One-page PDF documents over cairo's PDF surface, with pictures embedded in their own compression where the PDF
// format has one for them.
#include "Graphics/PDFContext.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "Graphics/Codecs.h"
#include "Graphics/Context.h"
#include "Graphics/ImageIO.h"

namespace gfx {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
}

// Mime data attached to a surface owns a copy of its bytes, released with the surface.
void attachMimeData(cairo_surface_t* surface, const char* mimeType, const void* bytes, std::size_t size) {
    auto* copy = new fnd::Data(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
    cairo_surface_set_mime_data(
        surface, mimeType, copy->data(), copy->size(), [](void* data) { delete static_cast<fnd::Data*>(data); }, copy);
}

} // namespace

std::unique_ptr<PDFContext> PDFContext::create(const std::string& path, Size pageSize, std::string* error) {
    if (!(std::isfinite(pageSize.width) && std::isfinite(pageSize.height) && pageSize.width > 0 &&
          pageSize.height > 0)) {
        setError(error, "the page size is not positive");
        return nullptr;
    }
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), pageSize.width, pageSize.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        setError(error, cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    std::unique_ptr<PDFContext> context(new PDFContext());
    context->pageSize_ = pageSize;
    context->surface_ = surface;
    context->cr_ = cairo_create(surface);
    return context;
}

PDFContext::~PDFContext() {
    std::string ignored;
    (void)close(&ignored);
}

bool PDFContext::drawImageDataFillingPage(const fnd::Data& data, const std::string& typeHint, std::string* error) {
    if (closed_) {
        setError(error, "the document is closed");
        return false;
    }
    auto source = ImageSource::createWithData(data, typeHint);
    if (!source) {
        setError(error, "the data holds no picture");
        return false;
    }
    // A one-strip group 4 TIFF goes into the PDF as its compressed strip, which is all that is read of it; any other
    // picture is decoded (and so checked) first.
    std::optional<codecs::Group4Strip> strip;
    if (source->type() == kUTTypeTIFF) {
        strip = codecs::readGroup4Strip(data);
    }
    ImageRef image;
    double width = 0, height = 0;
    if (strip) {
        width = double(strip->width), height = double(strip->height);
    } else {
        fnd::Error decodeError;
        image = source->createImageAtIndex(0, &decodeError);
        if (!image || image->width() == 0 || image->height() == 0) {
            setError(error, "the picture cannot be decoded: " + decodeError.localizedDescription());
            return false;
        }
        width = double(image->width()), height = double(image->height());
    }
    cairo_surface_t* picture = nullptr;
    if (source->type() == kUTTypeJPEG || strip) {
        // The PDF takes the encoded bytes themselves: the surface only carries the size, and its pixels, never
        // written, take no memory.
        image.reset();
        picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height));
        if (strip) {
            attachMimeData(picture, CAIRO_MIME_TYPE_CCITT_FAX, strip->bytes.data(), strip->bytes.size());
            // Group 4 codes runs of 0 bits as white; a min-is-black picture stores black as 0.
            const std::string parameters = "Columns=" + std::to_string(strip->width) +
                                           " Rows=" + std::to_string(strip->height) +
                                           " K=-1 BlackIs1=" + (strip->minIsWhite ? "false" : "true");
            attachMimeData(picture, CAIRO_MIME_TYPE_CCITT_FAX_PARAMS, parameters.data(), parameters.size());
        } else {
            attachMimeData(picture, CAIRO_MIME_TYPE_JPEG, data.data(), data.size());
        }
    } else {
        picture = createCairoSurface(image);
        image.reset();
    }
    cairo_save(cr_);
    cairo_scale(cr_, pageSize_.width / width, pageSize_.height / height);
    cairo_set_source_surface(cr_, picture, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(picture);
    return true;
}

bool PDFContext::close(std::string* error) {
    if (closed_) {
        return true;
    }
    closed_ = true;
    cairo_show_page(cr_);
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    const cairo_status_t status = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) {
        setError(error, cairo_status_to_string(status));
        return false;
    }
    return true;
}

} // namespace gfx
