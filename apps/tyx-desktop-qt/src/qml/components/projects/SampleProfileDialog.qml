pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../common/values.js" as Values

// Edits the open project's coating, flatness and tilt. A tilt outside [-90, 90] sends nothing.
Item {
    id: root
    required property QtObject bridge
    required property var tokens
    property var sampleProfile: ({})

    readonly property var coatingOptions: Values.coatingCodes
    readonly property var flatnessOptions: Values.flatnessCodes
    readonly property alias opened: dialog.opened

    function profileValue(key) {
        const profile = sampleProfile && typeof sampleProfile === "object" ? sampleProfile : {}
        const value = profile[key]
        return value === undefined || value === null ? "" : value
    }

    function open() {
        const coating = coatingOptions.indexOf(String(profileValue("coatingState")))
        coatingCombo.currentIndex = coating >= 0 ? coating : 0
        const flatness = flatnessOptions.indexOf(String(profileValue("surfaceFlatness")))
        flatnessCombo.currentIndex = flatness >= 0 ? flatness : 0
        const tilt = profileValue("sampleTiltDeg")
        tiltField.text = tilt === "" ? "" : String(tilt)
        dialog.open()
    }

    function close() {
        dialog.close()
    }

    // The request as JSON text, or "" when the tilt is not acceptable.
    function buildRequest() {
        const tiltText = tiltField.text.trim()
        let tilt = null
        if (tiltText !== "") {
            const value = Number(tiltText)
            if (!tiltField.acceptableInput || !isFinite(value) || value < -90 || value > 90)
                return ""
            tilt = value
        }
        return JSON.stringify({
            sampleId: String(profileValue("sampleId")),
            coatingState: root.coatingOptions[Math.max(0, coatingCombo.currentIndex)],
            surfaceFlatness: root.flatnessOptions[Math.max(0, flatnessCombo.currentIndex)],
            sampleTiltDeg: tilt
        })
    }

    function accept() {
        const request = buildRequest()
        if (request === "")
            return false
        const handler = bridge && bridge.projectActions ? bridge.projectActions : null
        if (!handler || typeof handler.updateSampleProfile !== "function")
            return false
        const saved = handler.updateSampleProfile(request) === true
        if (saved)
            dialog.close()
        return saved
    }

    component ConditionLabel: Text {
        property var t
        font.family: t.fontFamily
        font.pixelSize: 13
        color: t.palette.textBody
        Layout.preferredWidth: 90
    }

    Dialog {
        id: dialog
        objectName: "qml-project-sample-profile-dialog"
        modal: true
        dim: true
        title: "编辑实验条件"
        anchors.centerIn: Overlay.overlay
        Overlay.modal: Rectangle { color: Qt.rgba(15 / 255, 23 / 255, 42 / 255, 0.45) }
        font.family: root.tokens.fontFamily

        contentItem: GridLayout {
            columns: 2
            columnSpacing: 12
            rowSpacing: 10
            ConditionLabel { t: root.tokens; text: "镀膜" }
            ComboBox {
                id: coatingCombo
                objectName: "qml-project-sample-coated-field"
                Layout.preferredWidth: 200
                model: Values.codeOptions(root.coatingOptions)
                textRole: "text"
                valueRole: "value"
            }
            ConditionLabel { t: root.tokens; text: "表面平整度" }
            ComboBox {
                id: flatnessCombo
                objectName: "qml-project-sample-flatness-field"
                Layout.preferredWidth: 200
                model: Values.codeOptions(root.flatnessOptions)
                textRole: "text"
                valueRole: "value"
            }
            ConditionLabel { t: root.tokens; text: "样品倾角 °" }
            TextField {
                id: tiltField
                objectName: "qml-project-sample-tilt-field"
                Layout.preferredWidth: 200
                selectByMouse: true
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                validator: DoubleValidator {
                    bottom: -90
                    top: 90
                    notation: DoubleValidator.StandardNotation
                    locale: "C"
                }
            }
        }

        footer: DialogButtonBox {
            Button {
                objectName: "qml-project-sample-profile-ok"
                text: "确定"
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: root.accept()
            }
            Button {
                objectName: "qml-project-sample-profile-cancel"
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: dialog.close()
            }
        }
    }
}
