// The marketing screen's reads and writes in Pelko: the campaigns, the creatives of the one chosen,
// and a creative put back to an earlier version.
import { useState } from "react";
import { errorText } from "../../bridge/bridge";
import { useOpenUrl } from "../../components/useOpenUrl";
import { useStoreObject } from "../../store/react";
import { useCloudAddress, usePagesWorkspace } from "../usePages";
import { listOf, succeeded, useAnswer } from "../useLoad";
import type { Campaign, Creative } from "./model";

export function useMarketingData() {
  const store = useStoreObject();
  const openUrl = useOpenUrl();
  const cloud = useCloudAddress();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const [campaigns, setCampaigns] = useState<Campaign[] | null>(null);
  const [campaign, setCampaign] = useState<string | null>(null);
  const [creatives, setCreatives] = useState<Creative[] | null>(null);
  const [creative, setCreative] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [agentOn, setAgentOn] = useState(false);

  const failed = (failure: unknown) => setError(errorText(failure));

  useAnswer(
    () => {
      setCampaigns(null);
      setCampaign(null);
      setError(null);
      if (workspace) return store.api.marketingCampaigns(workspace);
    },
    [store, workspace],
    (list: unknown) => {
      const all = listOf<Campaign>(list);
      setCampaigns(all);
      setCampaign(all[0]?.id ?? null);
    },
    failed,
  );

  useAnswer(
    () => {
      setCreatives(null);
      setCreative(null);
      if (workspace && campaign) return store.api.marketingCreatives(workspace, campaign);
    },
    [store, workspace, campaign],
    (list: unknown) => {
      const all = listOf<Creative>(list);
      setCreatives(all);
      setCreative(all[0]?.id ?? null);
    },
    failed,
  );

  // The creatives read again after the page agent saved one; the version of the one given.
  const reread = async (workspace: string, campaign: string, id: string) => {
    const list = (await store.api.marketingCreatives(workspace, campaign)) as Creative[];
    if (Array.isArray(list)) setCreatives(list);
    return listOf<Creative>(list).find((c) => c.id === id)?.version ?? null;
  };

  const restore = (workspace: string, id: string, version: number) => succeeded(store, () => store.api.marketingRestore(workspace, id, version));

  return {
    pages,
    workspace,
    cloud,
    campaigns,
    campaign,
    setCampaign,
    creatives,
    creative,
    setCreative,
    error,
    agentOn,
    setAgentOn,
    reread,
    restore,
    browse: openUrl.told,
  };
}
