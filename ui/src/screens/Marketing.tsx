// The marketing screen; its parts are in ./marketing.
export { Marketing } from "./marketing/MarketingScreen";
export { campaignLine, firstLanguage, stateMark } from "./marketing/model";
