import QtQuick
import "../session"

// Hosts the creation form and wires it to the session hub: its actions go to `dispatch`, the
// chosen save location and sample image come back to it. The form's "qml-welcome-…" names are
// unique in the window only while at most one host is active.
Item {
    id: root
    required property QtObject bridge
    required property var tokens
    property bool active: true

    // The host's say before a new project replaces the open one: called with the creation, it runs
    // it now or later (after asking) and answers whether it ran.
    property var beforeCreate: null

    signal projectCreated()

    readonly property QtObject sessionHub: bridge && bridge.sessionHubActions ? bridge.sessionHubActions : null
    readonly property var instrumentDefaults: {
        const handler = bridge && bridge.deviceProfileActions ? bridge.deviceProfileActions : null
        const profile = handler ? handler.activeProfile : undefined
        return profile && typeof profile === "object" ? profile : ({})
    }
    readonly property var form: loader.item

    function prepareForm() {
        if (loader.item)
            loader.item.prepareCreateProject()
    }

    function dispatchAction(actionId, argument) {
        const id = String(actionId === undefined || actionId === null ? "" : actionId)
        if (id === "project.create" && typeof beforeCreate === "function")
            return beforeCreate(() => dispatchNow(id, argument)) === true
        return dispatchNow(id, argument)
    }

    function dispatchNow(id, argument) {
        if (id === "" || !sessionHub || typeof sessionHub.dispatch !== "function")
            return false
        const accepted = sessionHub.dispatch(id, argument === undefined || argument === null ? "" : String(argument)) === true
        if (id === "project.create") {
            if (accepted) {
                // A second click must not make the same project again.
                prepareForm()
                projectCreated()
            } else if (loader.item) {
                const projects = bridge && bridge.projectActions ? bridge.projectActions : null
                loader.item.showCreateFailure(projects ? projects.createProjectError : "")
            }
        }
        return accepted
    }

    implicitWidth: 640
    implicitHeight: 600

    Loader {
        id: loader
        anchors.fill: parent
        active: root.active
        sourceComponent: WelcomeProjectFormPanel {
            tokens: root.tokens
            instrumentDefaults: root.instrumentDefaults
            locationChecker: (name, location) => {
                const projects = root.bridge && root.bridge.projectActions ? root.bridge.projectActions : null
                return projects && typeof projects.checkNewProjectLocation === "function"
                       ? projects.checkNewProjectLocation(name, location) : ({})
            }
            onActionRequested: (actionId, argument) => root.dispatchAction(actionId, argument)
        }
        onLoaded: root.prepareForm()
    }

    Connections {
        target: root.active ? root.sessionHub : null
        ignoreUnknownSignals: true
        function onProjectLocationSelected(saveLocation) {
            if (loader.item)
                loader.item.applySelectedProjectLocation(saveLocation)
        }
        function onSampleImageSelected(sampleImagePath) {
            if (loader.item)
                loader.item.applySelectedSampleImage(sampleImagePath)
        }
    }
}
