pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// Keeps a page's unsaved edits from being dropped unasked. The page binds `dirty` and gives
// `save` (a function answering true when written) and `discard`; the guard tells the shell
// bridge, and when the user leaves the page, quits, or takes a step inside the page that would
// replace the edits (`confirmThen`), it asks: save, discard or cancel.
Item {
    id: guard
    required property var tokens
    property QtObject bridge: null
    property string pageId: ""
    property bool dirty: false
    property var save: null
    property var discard: null
    // Where the edits come from, for the question ("设备档案", "能量刻度"…).
    property string subject: "本页"
    // Without a page, nothing is told to the bridge: the guard only asks before its own steps.
    property string name: pageId
    property string question: subject + "有尚未保存的修改。保存后再离开，还是放弃这些修改？"
    property string title: "有未保存修改"
    property string saveText: "保存"
    property string discardText: "放弃修改"
    readonly property alias dialog: dialog

    property var pendingStep: null

    function publish() {
        if (bridge && typeof bridge.setPageUnsaved === "function" && pageId !== "")
            bridge.setPageUnsaved(pageId, dirty)
    }
    onDirtyChanged: publish()
    onBridgeChanged: publish()
    Component.onCompleted: publish()

    // Runs a step that would replace the edits at once when there are none, else after asking.
    function confirmThen(step) {
        if (!dirty) {
            step()
            return
        }
        pendingStep = step
        dialog.open()
    }

    function callBridge(name) {
        if (bridge && typeof bridge[name] === "function")
            bridge[name]()
    }

    function finish(decision) {
        dialog.close()
        const step = pendingStep
        pendingStep = null
        // Through locals: the callbacks are whatever the page handed in.
        const saveEdits = save
        const discardEdits = discard
        if (decision === "save") {
            if (!(typeof saveEdits === "function" && saveEdits() === true)) {
                // The page says why; the edits and the page stay.
                callBridge("cancelLeave")
                return
            }
        } else if (decision === "discard") {
            if (typeof discardEdits === "function")
                discardEdits()
        } else {
            callBridge("cancelLeave")
            return
        }
        if (step)
            step()
        else
            callBridge("resumeLeave")
    }

    Connections {
        target: guard.bridge
        ignoreUnknownSignals: true
        function onLeaveRequested(page, target) {
            if (page !== guard.pageId)
                return
            guard.pendingStep = null
            dialog.open()
        }
    }

    Dialog {
        id: dialog
        objectName: "qml-" + guard.name + "-unsaved-dialog"
        parent: Overlay.overlay
        modal: true
        dim: true
        closePolicy: Popup.CloseOnEscape
        title: guard.title
        width: Math.min(parent ? parent.width - 48 : 440, 440)
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        onRejected: guard.finish("cancel")

        contentItem: Text {
            objectName: "qml-" + guard.name + "-unsaved-text"
            wrapMode: Text.WordWrap
            text: guard.question
            font.family: guard.tokens.fontFamily
            font.pixelSize: 14
            color: guard.tokens.palette.textBody
        }

        footer: DialogButtonBox {
            Button {
                objectName: "qml-" + guard.name + "-unsaved-save"
                text: guard.saveText
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: guard.finish("save")
            }
            Button {
                objectName: "qml-" + guard.name + "-unsaved-discard"
                text: guard.discardText
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: guard.finish("discard")
            }
            Button {
                objectName: "qml-" + guard.name + "-unsaved-cancel"
                text: "取消"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: guard.finish("cancel")
            }
        }
    }
}
