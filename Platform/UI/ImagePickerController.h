// ImagePickerController: the system's picture chooser. It is a navigation controller over a list of the pictures
// in a folder (the user's pictures folder unless set: $VINDEL_PICTURES, else ~/Pictures), pictures only, newest
// first; a tap picks one and tells the delegate with the picture, its type ("public.image") and its file URL, and
// Cancel tells it the user cancelled. Only regular files are listed, never followed through links; a file that
// cannot be read as a picture is refused with an alert and the list stays. The chooser never dismisses itself.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "UI/Image.h"
#include "UI/NavigationController.h"

namespace ui {

// Keys of what a pick reports, as the platform names them.
inline constexpr const char* kImagePickerControllerMediaType = "UIImagePickerControllerMediaType";
inline constexpr const char* kImagePickerControllerOriginalImage = "UIImagePickerControllerOriginalImage";
inline constexpr const char* kImagePickerControllerImageURL = "UIImagePickerControllerImageURL";

enum class ImagePickerControllerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// What the delegate hears of a pick.
struct ImagePickerMediaInfo {
    std::string mediaType; // "public.image"
    ImagePtr originalImage;
    std::string imageURL; // file URL
};

class ImagePickerController;

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                                    const ImagePickerMediaInfo& info) = 0;
    virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
};

class ImagePickerController : public NavigationController {
public:
    ImagePickerController();
    ~ImagePickerController() override;

    std::shared_ptr<ImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }
    // Held weakly, as the platform holds its delegates.
    void setDelegate(const std::shared_ptr<ImagePickerControllerDelegate>& delegate) { delegate_ = delegate; }
    void clearDelegate() { delegate_.reset(); }
    ImagePickerControllerSourceType sourceType() const { return sourceType_; }
    void setSourceType(ImagePickerControllerSourceType type) { sourceType_ = type; }
    const std::filesystem::path& folder() const { return folder_; }
    void setFolder(std::filesystem::path folder);

    // The pictures listed, newest first (file names within the folder).
    std::vector<std::filesystem::path> listedFiles() const;
    // What a tap on a listed file does: decodes it and tells the delegate, or shows why it cannot.
    void pickFile(const std::filesystem::path& file);
    // What Cancel does.
    void cancel();

private:
    std::weak_ptr<ImagePickerControllerDelegate> delegate_;
    ImagePickerControllerSourceType sourceType_ = ImagePickerControllerSourceType::PhotoLibrary;
    std::filesystem::path folder_;
    std::shared_ptr<ViewController> chooser_;
};

} // namespace ui
