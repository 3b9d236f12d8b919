import QtQuick
import "../common/values.js" as Values

// The detector's image brightness and contrast (per ADC, 0–100) on the active device profile:
// read from it, and written back through the profile handler.
QtObject {
    id: tuning

    property QtObject deviceProfileActions: null

    readonly property var activeProfile: {
        const actions = tuning.deviceProfileActions
        const list = actions && actions.profiles !== undefined && actions.profiles !== null ? actions.profiles : []
        const activeId = Values.text(actions ? actions.activeProfileId : "")
        if (activeId === "" || !list || list.length === undefined)
            return null
        for (const profile of list)
            if (profile && Values.text(profile.profileId) === activeId)
                return profile
        return null
    }
    readonly property var keys: ["pgBrightnessAdc1", "pgContrastAdc1", "pgBrightnessAdc2", "pgContrastAdc2"]
    readonly property var values: {
        const values = {}
        for (const key of keys)
            values[key] = value(key)
        return values
    }

    function value(key) {
        if (!activeProfile || activeProfile[key] === undefined || activeProfile[key] === null)
            return 50
        const n = Number(activeProfile[key])
        return isFinite(n) ? Values.clamp(Math.round(n), 0, 100) : 50
    }

    function edit(key, input) {
        if (!activeProfile || keys.indexOf(key) < 0)
            return false
        const n = Number(input)
        if (!isFinite(n))
            return false
        const v = Values.clamp(Math.round(n), 0, 100)
        if (v === value(key))
            return false
        if (!Values.hasMethod(deviceProfileActions, "updateProfile"))
            return false
        const payload = { profileId: Values.text(activeProfile.profileId) }
        payload[key] = v
        return deviceProfileActions.updateProfile(JSON.stringify(payload)) === true
    }
}
