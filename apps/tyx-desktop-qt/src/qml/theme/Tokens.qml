pragma ComponentBehavior: Bound
import QtQuick

// The design tokens: created once by the main window and handed to every component as its
// required `tokens`. Colours and radii come from here only.
QtObject {
    readonly property string fontFamily: "Arial"

    readonly property var palette: ({
        background: "#F8FAFC", appChrome: "#FFFFFF", footer: "#F1F5F9", surface: "#FFFFFF",
        panel: "#FFFFFF", panelAlt: "#F8FAFC", rail: "#FFFFFF", runLayer: "#F1F5F9",
        stroke: "#E2E8F0", strokeSubtle: "#E8EDF3",
        textStrong: "#1E293B", textBody: "#334155", textMuted: "#64748B", textFaint: "#94A3B8",
        primary50: "#E8F4FD", primary100: "#C8E6F9", primary200: "#93D0F4", primary300: "#5EB9EE",
        primary400: "#2EA3E8", primary500: "#1976D2", primary600: "#1565C0", primary700: "#0D47A1",
        success50: "#ECFDF5", success500: "#22C55E", success600: "#16A34A", success700: "#15803D",
        warning50: "#FFFBEB", warning200: "#FDE68A", warning500: "#F59E0B", warning600: "#D97706",
        danger50: "#FEF2F2", danger500: "#EF4444", danger600: "#DC2626",
        info50: "#EFF6FF", info200: "#BFDBFE", info400: "#60A5FA", info500: "#3B82F6",
        info600: "#2563EB", info700: "#1D4ED8",
        neutral50: "#F8FAFC", neutral100: "#F1F5F9", neutral150: "#E8EDF3", neutral200: "#E2E8F0",
        neutral300: "#CBD5E1", neutral400: "#94A3B8", neutral500: "#64748B", neutral600: "#475569",
        neutral700: "#334155", neutral800: "#1E293B", neutral900: "#0F172A",
        accent: "#1976D2"
    })

    readonly property var radius: ({ panel: 6, card: 6, control: 6, pill: 999 })

    // Descriptive only: nothing draws shadows.
    readonly property var shadow: ({
        xs: "0 1px 2px rgba(15, 23, 42, 0.05)",
        sm: "0 1px 2px rgba(15, 23, 42, 0.05)",
        md: "0 2px 4px rgba(15, 23, 42, 0.06), 0 1px 2px rgba(15, 23, 42, 0.04)"
    })

    readonly property var motion: ({ fast: 120, normal: 200, slow: 300 })
}
