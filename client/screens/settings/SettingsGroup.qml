import QtQuick
import Tarlix

// One settings card: rows stacked, its height following them.
TarlixCard {
    id: group
    default property alias rows: column.data
    padding: 14
    implicitHeight: column.implicitHeight + 2 * padding
    Column {
        id: column
        width: group.width - 2 * group.padding
        spacing: 6
    }
}
