import QtQuick

// Placeholder until the images page is built; carries the face the shell binds: the selected
// image, the image list, the selection index and the previous/next steps.
Item {
    id: page
    objectName: "qml-images-page"
    required property var bridge
    required property var tokens

    property var imageList: []
    property int selectedImageIndex: 0
    readonly property var selectedImage: imageList && selectedImageIndex >= 0
                                         && selectedImageIndex < imageList.length
                                         ? imageList[selectedImageIndex] : null

    function selectPreviousImage() {
        if (imageList && selectedImageIndex > 0)
            selectedImageIndex -= 1
    }

    function selectNextImage() {
        if (imageList && selectedImageIndex + 1 < imageList.length)
            selectedImageIndex += 1
    }
}
