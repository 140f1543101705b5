import QtQuick
import Orvane.NoSuchModule

Item {}
