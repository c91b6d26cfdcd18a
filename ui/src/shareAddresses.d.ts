// Fixed when the bundle is built (ui/shareAddresses.ts).
declare const __TAVRIN_SHARE_BASE__: string;
declare const __TAVRIN_PHONE_APP__: string;
