import QtQuick
import Tarlix.Scanner

// The camera view of the pairing-join screen. It is a file of its own, which
// that screen loads by address, so the camera toolkit and the QR reader of
// the module Tarlix.Scanner load only when the screen opens; when the module
// cannot be loaded, the screen goes on without a camera.
QrScannerItem {
    objectName: "qrScanner"
}
